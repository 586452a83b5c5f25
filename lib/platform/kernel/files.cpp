/*
 * Provides Windows-style file calls over POSIX descriptors. CreateFileA opens a file under a
 * resolved name and wraps the descriptor in a File kernel object whose destructor closes it. The
 * other calls get it back with AsFile, which rejects handles of any other kind. Names go through
 * ResolvePath, or through ResolvePathToWrite where a call makes or replaces a file, so a write
 * never lands on a name that differs only in case.
 */
#include "platform/kernel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <new>

#include <string>

#include "platform/kernel/file_system.h"
#include "platform/kernel/kernel_object.h"
#include "platform/kernel/sync.h"

namespace plat {
namespace {

class File : public detail::KernelObject {
public:
    explicit File(int fd) : KernelObject(Kind::File), fd_(fd) {}
    ~File() override { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// A handle FromHandle does not know, or one naming another kind of object, gives nullptr, which
// each caller turns into its own failure value.
File* AsFile(HANDLE handle)
{
    detail::KernelObject* object = detail::FromHandle(handle);
    if (!object || object->kind() != detail::KernelObject::Kind::File) return nullptr;
    return static_cast<File*>(object);
}

}  // namespace

HANDLE CreateFileA(const char* path, uint32_t access, uint32_t creation)
{
    if (!path || !*path) return D_INVALID_HANDLE_VALUE;
    int flags = O_CLOEXEC;
    bool read = (access & D_GENERIC_READ) != 0, write = (access & D_GENERIC_WRITE) != 0;
    // With neither access flag set, the file opens read-only.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (creation) {
        case D_CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case D_CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case D_OPEN_EXISTING:
            break;
        case D_OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        default:
            return D_INVALID_HANDLE_VALUE;
    }
    // Names may use '\\' and any case, but a file made or replaced is the one named exactly; only
    // regular files are files. A new file gets the usual permissions under the umask.
    const std::string resolved = creation == D_OPEN_EXISTING ? ResolvePath(path) : ResolvePathToWrite(path);
    int fd;
    do {
        // Retried for as long as a signal interrupts the open.
        fd = ::open(resolved.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return D_INVALID_HANDLE_VALUE;
    struct stat st;
    // open also succeeds on directories and other entries, so fstat rejects anything that is not a
    // regular file, and the descriptor is closed before failing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return D_INVALID_HANDLE_VALUE;
    }
    File* file = new (std::nothrow) File(fd);
    if (!file) {
        ::close(fd);
        return D_INVALID_HANDLE_VALUE;
    }
    // The File is returned as its KernelObject base, which is what a HANDLE carries here.
    return static_cast<detail::KernelObject*>(file);
}

bool DeleteFileA(const char* path) { return path && *path && ::unlink(ResolvePath(path).c_str()) == 0; }

bool MoveFileExA(const char* from, const char* to, uint32_t flags)
{
    if (!from || !*from || !to || !*to) return false;
    const std::string source = ResolvePath(from);
    const std::string target = ResolvePathToWrite(to);
    if ((flags & D_MOVEFILE_REPLACE_EXISTING) == 0) {
        // Without replacing, the target must not exist: a hard link refuses an existing name.
        if (::link(source.c_str(), target.c_str()) != 0) return false;
        ::unlink(source.c_str());
        // A hard link needs both names on one file system, so a move without
        // D_MOVEFILE_REPLACE_EXISTING fails across file systems.
        return true;
    }
    // rename replaces an existing target in one step.
    return ::rename(source.c_str(), target.c_str()) == 0;
}

bool CopyFilePermissions(HANDLE handle, const char* path)
{
    File* file = AsFile(handle);
    struct stat st;
    // Copies only the permission bits of the file at path onto the open file; path is resolved
    // with its last component exact.
    if (!file || !path || !*path || ::stat(ResolvePathToWrite(path).c_str(), &st) != 0) return false;
    return ::fchmod(file->fd(), st.st_mode & 0777) == 0;
}

uint32_t GetFileSize(HANDLE handle)
{
    File* file = AsFile(handle);
    struct stat st;
    if (!file || ::fstat(file->fd(), &st) != 0) return D_INVALID_FILE_SIZE;
    // Only the low 32 bits of the size are returned, so a 5 GiB file reports 1 GiB.
    return uint32_t(st.st_size);
}

uint32_t SetFilePointer(HANDLE handle, int32_t distance, uint32_t method)
{
    File* file = AsFile(handle);
    if (!file) return D_INVALID_SET_FILE_POINTER;
    // Any method other than D_FILE_BEGIN or D_FILE_CURRENT seeks from the end; distance is signed,
    // so a negative value moves backwards.
    int whence = method == D_FILE_BEGIN ? SEEK_SET : method == D_FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t position = ::lseek(file->fd(), distance, whence);
    if (position < 0) return D_INVALID_SET_FILE_POINTER;
    return uint32_t(position);
}

bool WriteFile(HANDLE handle, const void* data, uint32_t size, uint32_t* written)
{
    File* file = AsFile(handle);
    if (written) *written = 0;
    if (!file) return false;
    const char* bytes = static_cast<const char*>(data);
    uint32_t done = 0;
    // write may take only part of the buffer, so the loop continues from where it stopped. On an
    // error it stops, reports the bytes written so far and returns false.
    while (done < size) {
        ssize_t n = ::write(file->fd(), bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += uint32_t(n);
    }
    if (written) *written = done;
    return done == size;
}

bool ReadFile(HANDLE handle, void* data, uint32_t size, uint32_t* read)
{
    File* file = AsFile(handle);
    if (read) *read = 0;
    if (!file) return false;
    // As a disk file does: the whole request unless the end comes first.
    char* bytes = static_cast<char*>(data);
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::read(file->fd(), bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (read) *read = done;
            return false;
        }
        // End of file ends the loop early with true and fewer bytes; only a read error returns
        // false, still reporting the bytes read before it.
        if (n == 0) break;
        done += uint32_t(n);
    }
    if (read) *read = done;
    return true;
}

bool JoinPath(char* out, int size, const char* directory, const char* name)
{
    size_t dirLength = std::strlen(directory), nameLength = std::strlen(name);
    // A separator is added only when the directory is non-empty and does not already end in one:
    // "save" and "a.dat" give "save/a.dat", while "" and "a.dat" give "a.dat".
    bool separator = dirLength > 0 && directory[dirLength - 1] != '/' && directory[dirLength - 1] != '\\';
    size_t total = dirLength + (separator ? 1 : 0) + nameLength;
    // size counts the terminator, so total + 1 bytes must fit.
    if (size <= 0 || total + 1 > size_t(size)) return false;
    std::memcpy(out, directory, dirLength);
    if (separator) out[dirLength] = '/';
    std::memcpy(out + dirLength + (separator ? 1 : 0), name, nameLength + 1);
    return true;
}

}  // namespace plat
