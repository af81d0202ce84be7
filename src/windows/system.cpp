// The operating system's services on Windows.

#include "system.hpp"

#include "errors.hpp"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <direct.h>
#include <malloc.h>
#include <new>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace casegen::sys {

int errno_of(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    // A file where a directory is named, as a folder to change to.
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return open_elsewhere;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

namespace {

// A name as the program holds it, UTF-8, in the UTF-16 that the W calls
// take: Win32 calls alone and a fixed buffer, since the control handler's
// thread removes files by name too. A name that is not UTF-8, or too long,
// is an empty one, which names no file.
class wide {
public:
    explicit wide(const char* name)
    {
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, text_, room) == 0)
            text_[0] = L'\0';
    }
    const wchar_t* c_str() const { return text_; }

private:
    static constexpr int room = 32768; // the longest path Windows takes, with its end
    wchar_t text_[room];
};

// A name that the system gives, back in UTF-8: false where it does not fit.
bool narrow(const wchar_t* name, char* out, int room)
{
    return WideCharToMultiByte(CP_UTF8, 0, name, -1, out, room, nullptr, nullptr) != 0;
}

// A descriptor here is the file's HANDLE itself, with no C runtime
// descriptor between: the runtime's _write takes a partial WriteFile for a
// failure and reports EINVAL, where the system said the disk is full. A
// HANDLE's value fits in an int (Windows keeps 32 bits of it significant, so
// that 32-bit and 64-bit programs can share one) and is never 0, which
// stands for standard input, as it does elsewhere.
HANDLE handle_of(int fd)
{
    return fd == 0 ? GetStdHandle(STD_INPUT_HANDLE)
                   : reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

int failed()
{
    errno = errno_of(GetLastError());
    return -1;
}

std::error_code failure_now() { return error_of(errno_of(GetLastError())); }

int fd_of(HANDLE h)
{
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

} // namespace

namespace {

// The attributes of what a handle holds. They ask nothing of its volume, as
// GetFileInformationByHandle does for the volume's serial number, which wine
// asks of another process at every call (half a millisecond).
bool attributes_of(HANDLE h, DWORD& attributes)
{
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
        return false;
    attributes = info.FileAttributes;
    return true;
}

bool id_of_handle(HANDLE h, file_id& id, DWORD& attributes, DWORD* links = nullptr)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    id = {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    attributes = info.dwFileAttributes;
    if (links != nullptr)
        *links = info.nNumberOfLinks;
    return true;
}

// The file that create refuses; none until told.
std::optional<file_id> kept;

// Whether the name holds the file kept from writing: asked through a handle
// that reads its attributes alone, which no sharing mode stands in the way of.
bool kept_at(const char* name)
{
    const HANDLE h = CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file_id id;
    DWORD attributes = 0;
    const bool same = id_of_handle(h, id, attributes) && id == kept;
    (void)CloseHandle(h);
    return same;
}

// Marks the file open by h to go when its last handle does.
bool delete_through(HANDLE h)
{
    FILE_DISPOSITION_INFO gone = {TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

int refuse(HANDLE h, int error)
{
    (void)CloseHandle(h);
    errno = error;
    return -1;
}

} // namespace

bool id_of(int fd, file_id& id)
{
    const HANDLE h = handle_of(fd);
    DWORD attributes = 0;
    return GetFileType(h) == FILE_TYPE_DISK && id_of_handle(h, id, attributes) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void keep_from_writing(const std::optional<file_id>& id) { kept = id; }

int create(const char* name, created& found)
{
    // With delete access, so that a file that another program holds open
    // without sharing its deletion (as the C runtime's fopen does) fails
    // here, untouched, instead of being written and then left behind
    // because the run could not remove it. Shared for deletion, so that an
    // interrupted run can remove the file of the case in progress while it
    // is still open. Opened as it is, its bytes left for the caller to cut.
    const HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The sizes file is open here without its deletion shared: it is
        // told for what it is.
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION && kept && kept_at(name))
            errno = kept_file;
        else
            errno = errno_of(error);
        return -1;
    }
    // A file just created is a regular file, and empty; unless a symbolic
    // link to nothing stood at the name, which is refused as elsewhere, and
    // the file it led to goes again.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!existed) {
        const DWORD a = GetFileAttributesW(wide(name).c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            (void)delete_through(h);
            return refuse(h, not_regular_file);
        }
    }
    if (existed && GetFileType(h) != FILE_TYPE_DISK)
        return refuse(h, not_regular_file);
    file_id id;
    DWORD attributes = 0;
    DWORD links = 1;
    LARGE_INTEGER size = {};
    if (!id_of_handle(h, id, attributes, &links) || (existed && !GetFileSizeEx(h, &size))) {
        const DWORD error = GetLastError();
        return refuse(h, errno_of(error));
    }
    if (id == kept)
        return refuse(h, kept_file);
    found = {id, static_cast<std::uint64_t>(size.QuadPart), links > 1};
    return fd_of(h);
}

int cut(int fd, std::uint64_t length)
{
    const HANDLE h = handle_of(fd);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
        return failed();
    return 0;
}

int create_new(const char* name)
{
    // With delete access and its deletion shared, as create's, so that an
    // interruption removes it while it is still open.
    return fd_of(CreateFileW(wide(name).c_str(), GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int replace_refused(const char* name)
{
    const DWORD a = GetFileAttributesW(wide(name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errno_of(error);
    }
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (a & FILE_ATTRIBUTE_DEVICE) != 0)
        return not_regular_file;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    return kept && kept_at(name) ? kept_file : 0;
}

int replace(const char* from, const char* to)
{
    if (const int refused = replace_refused(to)) {
        errno = refused;
        return -1;
    }
    // A file another program holds open without sharing its deletion is
    // not replaced: the move fails, and the file stays as it was.
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return failed();
    return 0;
}

int swap_in(const char* from, const char* to, file_id& /*old*/)
{
    // No two names swapped in one step: the older file goes at the move.
    return replace(from, to);
}

int open_for_reading(const char* name)
{
    // Windows has no FIFO at a file's name, but wine shows the host's: a
    // device is left unopened.
    const DWORD a = GetFileAttributesW(wide(name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return failed();
    if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        errno = (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : not_regular_file;
        return -1;
    }
    const HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    if (GetFileType(h) != FILE_TYPE_DISK)
        return refuse(h, not_regular_file);
    return fd_of(h);
}

result<int> open_input(const char* name)
{
    const int fd =
        fd_of(CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (fd >= 0)
        return {fd, {}};
    std::error_code error = last_error();
    // A directory is refused as access denied, which would send the operator
    // after the file's permissions.
    if (error.value() == EACCES) {
        const DWORD a = GetFileAttributesW(wide(name).c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
            error = std::make_error_code(std::errc::is_a_directory);
    }
    return {-1, error};
}

int regular(int fd)
{
    const HANDLE h = handle_of(fd);
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return failed();
    if (type != FILE_TYPE_DISK)
        return 0;
    DWORD attributes = 0;
    if (!attributes_of(h, attributes))
        return failed();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1 : 0;
}

// The NUL device is a character device too, and has no console mode.
bool terminal(int fd)
{
    const HANDLE h = handle_of(fd);
    DWORD mode = 0;
    return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}

// The console ends a line's input at Ctrl-Z only when Enter follows.
const char end_of_input_keys[] = "Ctrl-Z then Enter";

long read(int fd, char* p, unsigned n)
{
    DWORD got = 0;
    if (ReadFile(handle_of(fd), p, n, &got, nullptr))
        return static_cast<long>(got);
    // A pipe whose writer has gone has ended.
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
        return 0;
    errno = errno_of(error);
    return -1;
}

long write(int fd, const char* p, unsigned n)
{
    DWORD done = 0;
    if (!WriteFile(handle_of(fd), p, n, &done, nullptr))
        return failed();
    return static_cast<long>(done);
}

int close(int fd) { return CloseHandle(handle_of(fd)) ? 0 : failed(); }

std::intptr_t handle(int fd) { return reinterpret_cast<std::intptr_t>(handle_of(fd)); }

// What is not a regular file of its own: a directory, a device, or a link
// (a symbolic link or a junction, which are reparse points).
constexpr DWORD not_regular =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

// Win32 calls alone, no C runtime: this runs on the control handler's
// thread while the run's thread goes on. The run may still write through
// the handle; closing it here makes such a write fail, and the handler ends
// the process before that failure is reported. The run closes a file only
// with the step held and its handle untracked first, so a handle closed
// here is never closed again.
// The file is removed through a handle, so that no other file can be: the
// run's own where it is still open, else one opened on the name, and only
// if it is the file known by id. The delete access that the run's file was
// created with keeps any other program from holding it open in a way that
// would stop its removal.
int remove_own(const char* name, file_id id, std::intptr_t handle)
{
    const DWORD a = GetFileAttributesW(wide(name).c_str());
    const HANDLE own = reinterpret_cast<HANDLE>(handle);
    int status = 1;
    DWORD error = NO_ERROR;
    if (a == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
        status = 0;
    } else if ((a & not_regular) != 0) {
        status = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 3 : 2;
    } else {
        // What the name holds now, and whether it is the file known by id.
        const HANDLE at =
            CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES | (own == nullptr ? DELETE : 0),
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        file_id now;
        DWORD attributes = 0;
        if (at == INVALID_HANDLE_VALUE || !id_of_handle(at, now, attributes))
            error = GetLastError();
        else if (now != id || (attributes & not_regular) != 0)
            status = 2;
        else if (!delete_through(own != nullptr ? own : at))
            error = GetLastError();
        if (at != INVALID_HANDLE_VALUE)
            (void)CloseHandle(at);
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        status = 0;
    else if (error != NO_ERROR)
        status = -1;
    // Windows removes a file when its last handle goes.
    if (own != nullptr)
        (void)CloseHandle(own);
    if (status < 0)
        errno = errno_of(error);
    return status;
}

int regular_here(const char* name, file_id& id)
{
    const DWORD a = GetFileAttributesW(wide(name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : failed();
    }
    if ((a & not_regular) != 0)
        return 0;
    const HANDLE h = CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    DWORD attributes = 0;
    const bool known = id_of_handle(h, id, attributes);
    const DWORD error = GetLastError();
    (void)CloseHandle(h);
    if (!known) {
        errno = errno_of(error);
        return -1;
    }
    // What the handle holds is what counts: the name may have changed hands
    // since its attributes were read, to a link among others.
    return (attributes & not_regular) != 0 ? 0 : 1;
}

result<looked> look_at(const char* name)
{
    const DWORD a = GetFileAttributesW(wide(name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {{}, {}};
        return {{}, failure_now()};
    }
    // Through a link, as create opens the name.
    const HANDLE h = CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A link to nothing is no regular file to write.
        if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return {{standing::other}, {}};
        return {{}, failure_now()};
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    // A directory is told from its attributes alone: its id and sizes are
    // not asked for.
    DWORD attributes = 0;
    const bool directory =
        attributes_of(h, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool known = directory || GetFileInformationByHandle(h, &info) != 0;
    const std::error_code error = known ? std::error_code() : failure_now();
    (void)CloseHandle(h);
    if (!known)
        return {{}, error};
    looked l;
    if (directory || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        l.what = standing::directory;
    else if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
        l.what = standing::other;
    else
        l = {standing::regular,
             {info.dwVolumeSerialNumber,
              (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
             (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
             (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0,
             (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1,
             (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    return {l, {}};
}

std::error_code may_create_in(const char* directory)
{
    const DWORD a = GetFileAttributesW(wide(directory).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return failure_now();
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return {ENOTDIR, std::generic_category()};
    return {};
}

result<file_id> directory_id(const char* directory)
{
    // Backup semantics: the one way CreateFile opens a directory.
    const HANDLE h = CreateFileW(wide(directory).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {{}, failure_now()};
    file_id id;
    DWORD attributes = 0;
    const bool known = id_of_handle(h, id, attributes);
    const std::error_code error = known ? std::error_code() : failure_now();
    (void)CloseHandle(h);
    return {id, error};
}

namespace {

// A directory's handle takes no lock on Windows: a run holds a named object
// instead, named from the directory's file ID and its final path, which
// every session sees. It lasts while a handle to it is open, and so goes
// when the process ends, however it ends. A run makes one, checks share
// another. The final path too, since a file ID is unique only on its
// volume, and wine gives every mount of the host the one volume of Z:.
struct directory_key {
    file_id id;
    std::uint64_t path = 0; // FNV-1a of the final path
};

bool key_of(const char* directory, directory_key& key)
{
    const HANDLE h = CreateFileW(wide(directory).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD attributes = 0;
    wchar_t path[1024];
    const DWORD length =
        GetFinalPathNameByHandleW(h, path, sizeof path / sizeof path[0], FILE_NAME_NORMALIZED);
    const bool known = id_of_handle(h, key.id, attributes);
    (void)CloseHandle(h);
    key.path = 14695981039346656037ULL;
    for (DWORD k = 0; k < length && length < sizeof path / sizeof path[0]; ++k) {
        // A path's case does not tell two directories apart on Windows.
        key.path ^= static_cast<std::uint64_t>(towlower(path[k]));
        key.path *= 1099511628211ULL;
    }
    return known;
}

std::wstring hold_name(const directory_key& key, bool writing)
{
    wchar_t name[96];
    (void)swprintf(
        name, sizeof name / sizeof name[0], L"Global\\casegen-%ls-%016llx-%016llx-%016llx",
        writing ? L"write" : L"check", static_cast<unsigned long long>(key.id.device),
        static_cast<unsigned long long>(key.id.file), static_cast<unsigned long long>(key.path));
    return name;
}

// Whether another process holds the object: one it may not open is held
// too, by another user.
bool held_by_another(const std::wstring& name)
{
    const HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (h != nullptr) {
        (void)CloseHandle(h);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace

directory_hold hold_directory(const char* directory, bool writing)
{
    directory_key key;
    if (!key_of(directory, key))
        return {};
    const std::wstring own = hold_name(key, writing);
    const std::wstring other = hold_name(key, !writing);
    if (held_by_another(other))
        return {-1, writing ? holder::checker : holder::writer};
    const HANDLE h = CreateMutexW(nullptr, FALSE, own.c_str());
    const DWORD error = GetLastError();
    if (h == nullptr)
        return {-1, error == ERROR_ACCESS_DENIED && writing ? holder::writer : holder::nobody};
    if (writing && error == ERROR_ALREADY_EXISTS) {
        (void)CloseHandle(h);
        return {-1, holder::writer};
    }
    // A run that began between the look and the hold saw this one, or is
    // seen now.
    if (held_by_another(other)) {
        (void)CloseHandle(h);
        return {-1, writing ? holder::checker : holder::writer};
    }
    return {reinterpret_cast<std::intptr_t>(h), holder::nobody};
}

void let_go_of_directory(std::intptr_t handle)
{
    if (handle != -1)
        (void)CloseHandle(reinterpret_cast<HANDLE>(handle));
}

result<std::uint64_t> read_position(int fd)
{
    LARGE_INTEGER at;
    if (!SetFilePointerEx(handle_of(fd), LARGE_INTEGER{}, &at, FILE_CURRENT))
        return {0, failure_now()};
    return {static_cast<std::uint64_t>(at.QuadPart), {}};
}

std::error_code seek_to(int fd, std::uint64_t at)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(handle_of(fd), to, nullptr, FILE_BEGIN) ? std::error_code()
                                                                    : failure_now();
}

std::error_code change_directory(const char* name)
{
    return SetCurrentDirectoryW(wide(name).c_str()) ? std::error_code() : failure_now();
}

std::error_code make_directory(const char* name)
{
    return CreateDirectoryW(wide(name).c_str(), nullptr) ? std::error_code() : failure_now();
}

std::error_code remove_directory(const char* name)
{
    return RemoveDirectoryW(wide(name).c_str()) ? std::error_code() : failure_now();
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The ASCII letters, as NTFS and FAT compare them; other bytes are left as
// they are, so a name may only seem to differ from another.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t kept_length(const char* name, std::size_t n)
{
    while (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' '))
        --n;
    return n;
}

result<std::uint64_t> free_space(const char* directory)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide(directory).c_str(), &available, nullptr, nullptr))
        return {0, failure_now()};
    return {available.QuadPart, {}};
}

// Windows sets no limit on a file's size beyond its file system's own.
result<std::uint64_t> file_size_limit() { return {UINT64_MAX, {}}; }

// Handles have no such limit.
std::uint64_t free_descriptors(std::uint64_t most) { return most; }

std::error_code list_directory(const char* directory, const std::function<void(const char*)>& each)
{
    const std::string all = std::string(directory) + "\\*";
    WIN32_FIND_DATAW entry;
    const HANDLE h = FindFirstFileW(wide(all.c_str()).c_str(), &entry);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return {};
        const std::error_code why = failure_now();
        // A file where the directory is named: told as POSIX tells it,
        // which the system's own code (a bad name, here) does not.
        const DWORD a = GetFileAttributesW(wide(directory).c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return {ENOTDIR, std::generic_category()};
        return why;
    }
    // Closed however it ends, `each` throwing among them.
    const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closed(h, FindClose);
    // Each name in UTF-8, as the program compares names; one that does not
    // fit is no case's.
    char name[MAX_PATH * 4];
    do {
        if (narrow(entry.cFileName, name, sizeof name) && std::strcmp(name, ".") != 0 &&
            std::strcmp(name, "..") != 0)
            each(name);
    } while (FindNextFileW(h, &entry));
    const DWORD error = GetLastError();
    if (error == ERROR_NO_MORE_FILES)
        return {};
    return error_of(errno_of(error));
}

// The C runtime's own split of the UTF-16 command line, the one a program
// started at wmain is given (mingw-w64's -municode start calls it too):
// shell32's CommandLineToArgvW would load that DLL, and under wine a dozen
// more, at every start.
struct runtime_start {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int wildcards,
                                      runtime_start* start);

bool utf8_arguments(int& argc, char**& argv)
{
    int n = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** env = nullptr;
    runtime_start start{0};
    // No wildcards expanded, as CommandLineToArgvW expands none: a name is
    // the user's, whatever it holds.
    if (__wgetmainargs(&n, &wide_argv, &env, 0, &start) < 0 || wide_argv == nullptr)
        return false;
    // Kept for the whole run, as argv is.
    static std::vector<std::string> held;
    static std::vector<char*> pointers;
    try {
        held.resize(static_cast<std::size_t>(n));
        pointers.assign(static_cast<std::size_t>(n) + 1, nullptr);
        for (int k = 0; k < n; ++k) {
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, wide_argv[k], -1, nullptr, 0, nullptr, nullptr);
            std::string& a = held[static_cast<std::size_t>(k)];
            a.assign(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
            if (size > 0)
                (void)WideCharToMultiByte(CP_UTF8, 0, wide_argv[k], -1, a.data(), size, nullptr,
                                          nullptr);
            pointers[static_cast<std::size_t>(k)] = a.data();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    argc = n;
    argv = pointers.data();
    return true;
}

// The C runtime finds a standard handle that is not open at its start and
// writes nothing through it after, whatever file later takes its value.
// Standard error, which it buffers when it is a file or a pipe, is made to
// write each message at once, as it does to a console: a message must not
// wait for the end, nor be lost to Ctrl-C.
std::error_code hold_standard_streams()
{
    return std::setvbuf(stderr, nullptr, _IONBF, 0) == 0 ? std::error_code() : last_error();
}

char* allocate_pages(std::size_t n) { return static_cast<char*>(_aligned_malloc(n, page_size)); }

void release_pages(char* p) { _aligned_free(p); }

// Windows descriptors do not come non-blocking.
// Nothing here is opened without blocking.
bool ready_again(int /*error*/, int /*fd*/, direction /*way*/) { return false; }

unsigned usable_cores()
{
    // The process's affinity mask (start /affinity, a job's limits) decides.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(process));
    return std::thread::hardware_concurrency();
}

// Windows has no regular files apart from other kinds: a file, not a folder
// or a device, in its own words.
const char* not_regular_words() { return "not a file"; }

} // namespace casegen::sys
