// The errno value nearest to a Win32 error code, so that Windows failures
// read like the others.

#pragma once

namespace casegen::sys {

int errno_of(unsigned long error);

} // namespace casegen::sys
