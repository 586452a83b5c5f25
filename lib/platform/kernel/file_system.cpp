/*
 * Maps library names (CP932, '\' or '/' separators, any case) onto Linux paths and wraps POSIX
 * directory calls in Windows-shaped functions. Resolve walks a name one component at a time,
 * converting each to UTF-8 and matching it case-insensitively in the directory resolved so far.
 * ResolvePath and ResolvePathToWrite differ only in how the last component is matched. A find
 * handle is the address of a FindState whose entries are filtered by WildcardMatch and converted
 * back with NameFromDisk. Directory watches share one inotify descriptor and a fixed table of held
 * watches with holder counts, which the add, release, take and close calls all update.
 */
#include "platform/kernel/file_system.h"
#include "platform/kernel/text_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace plat {
namespace {

bool IsAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Whole-string conversion; false when any byte sequence has no form in the target.
bool ConvertName(const std::string& text, const char* to, const char* from, std::string* out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Sized at three output bytes per input byte plus slack so that one iconv call does the whole
    // string; if space ran out, inLeft would stay nonzero and the conversion would count as
    // failed.
    std::string result(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = result.data();
    size_t oLeft = result.size();
    const bool ok = iconv(cd, &in, &inLeft, &o, &oLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    if (ok) {
        result.resize(result.size() - oLeft);
        *out = std::move(result);
    }
    return ok;
}

// Equal apart from the case of ASCII letters (names as the file system holds them, UTF-8).
bool SameNameIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char ca = *a, cb = *b;
        // Stops at whichever string ends first; the names are equal only when both end together,
        // so "ab" does not match "abc".
        if (ca == 0 || cb == 0) return ca == cb;
        if (ToUpperAscii(ca) != ToUpperAscii(cb)) return false;
    }
}

// Splits at '\' and '/' outside two-byte characters.
std::vector<std::string> SplitComponents(const char* name)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = *p;
        // A lead byte and its trail byte are kept together, so a trail byte equal to '\' does not
        // split the component. A lead byte at the very end is taken alone.
        if (IsShiftJisLead(c) && p[1] != 0) {
            cur += p[0];
            cur += p[1];
            ++p;
        } else if (c == '\\' || c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    // The text after the last separator is always pushed, so "a/" gives {"a", ""}, "/x" gives {"",
    // "x"} and an empty name gives {""}.
    parts.push_back(cur);
    return parts;
}

std::string Join(const std::string& dir, const std::string& comp)
{
    // An empty directory stands for the current one, so the component is returned alone and stays
    // relative.
    if (dir.empty()) return comp;
    if (dir.back() == '/') return dir + comp;
    return dir + "/" + comp;
}

// The name of an entry of dir equal to comp apart from case; false (and comp) when none is.
bool FindComponent(const std::string& dir, const std::string& comp, std::string* found)
{
    *found = comp;
    const std::string exact = Join(dir, comp);
    struct stat st;
    // lstat, so an entry with the exact name counts as found even when it is a dangling symbolic
    // link, and no directory scan is needed.
    if (::lstat(exact.c_str(), &st) == 0) return true;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool matched = false;
    while (dirent* e = ::readdir(d)) {
        // The first entry readdir returns wins; when several entries differ only in case, which
        // one is taken depends on directory order.
        if (SameNameIgnoringCase(e->d_name, comp.c_str())) {
            *found = e->d_name;
            matched = true;
            break;
        }
    }
    ::closedir(d);
    return matched;
}

// A library name (CP932) as the file system holds it: its UTF-8 form, or, for an entry made
// with the CP932 bytes themselves, those; the UTF-8 form when neither exists yet.
std::string MatchComponent(const std::string& dir, const std::string& comp)
{
    const std::string disk = NameToDisk(comp);
    std::string found;
    // The UTF-8 form is tried first. The raw CP932 spelling is tried only when that fails and the
    // two forms differ. When neither is found the UTF-8 form is kept, so a new entry gets its
    // UTF-8 name.
    if (FindComponent(dir, disk, &found) || disk == comp) return found;
    std::string raw;
    return FindComponent(dir, comp, &raw) ? raw : found;
}

// The entry for a library name exactly as given: its UTF-8 form, or its CP932 bytes when an entry
// has them; the UTF-8 form when neither exists yet.
std::string ExactComponent(const std::string& dir, const std::string& comp)
{
    const std::string disk = NameToDisk(comp);
    struct stat st;
    // No case-insensitive scan happens here; only the two exact spellings are tested with lstat.
    if (disk == comp || ::lstat(Join(dir, disk).c_str(), &st) == 0) return disk;
    return ::lstat(Join(dir, comp).c_str(), &st) == 0 ? comp : disk;
}

std::string Resolve(const char* name, bool exactLast)
{
    if (name == nullptr) return std::string();
    std::vector<std::string> parts = SplitComponents(name);
    std::string out;
    size_t i = 0;
    // A leading separator makes the path absolute; parts[0] is then the empty text before it and
    // is skipped.
    if (name[0] == '\\' || name[0] == '/') {
        out = "/";
        i = 1;
    }
    for (; i < parts.size(); ++i) {
        const std::string& comp = parts[i];
        if (comp.empty() || comp == ".") {
            // A trailing separator or "." keeps the directory as it is.
            if (out.empty() && i + 1 == parts.size()) out = ".";
            continue;
        }
        // ".." is appended as is and left for the kernel to resolve; the components before it are
        // still matched on disk.
        if (comp == "..") {
            out = Join(out, "..");
            continue;
        }
        const bool last = i + 1 == parts.size();
        // Each component is matched inside the directory resolved so far. For example,
        // "Data\SAVE.DAT" with a directory "data" holding "save.dat" gives "data/save.dat" from
        // ResolvePath, but "data/SAVE.DAT" from ResolvePathToWrite.
        out = Join(out, exactLast && last ? ExactComponent(out, comp) : MatchComponent(out, comp));
    }
    if (out.empty()) out = ".";
    return out;
}

// Windows-style wildcard match, case-insensitive for ASCII letters.
bool WildcardMatch(const char* name, const char* pattern)
{
    // starP and starN remember the pattern position just after the latest '*' and the name
    // position it was tried against, for backtracking.
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starP = ++pattern;
            starN = name;
        } else if (*pattern == '?' || (*pattern && ToUpperAscii(*pattern) == ToUpperAscii(*name))) {
            ++pattern;
            ++name;
        } else if (starP) {
            pattern = starP;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

struct FindState {
    DIR* dir;
    std::string path;
    std::string pattern;
};

bool NextMatch(FindState* f, WIN32_FIND_DATAA* data)
{
    while (dirent* e = ::readdir(f->dir)) {
        // The match is made against the on-disk UTF-8 name, since FindFirstFileA converted the
        // pattern with NameToDisk.
        if (!WildcardMatch(e->d_name, f->pattern.c_str())) continue;
        const std::string name = NameFromDisk(e->d_name);
        // A name too long for cFileName with its terminator is skipped rather than cut.
        if (name.size() >= sizeof(data->cFileName)) continue;
        struct stat st;
        // stat follows symbolic links, so a link to a directory is listed as a directory, and a
        // dangling link is skipped.
        if (::stat(Join(f->path, e->d_name).c_str(), &st) != 0) continue;
        std::memset(data, 0, sizeof(*data));
        data->dwFileAttributes = S_ISDIR(st.st_mode) ? D_FILE_ATTRIBUTE_DIRECTORY : D_FILE_ATTRIBUTE_ARCHIVE;
        // st_ctim is the last status change, used here in place of a creation time.
        data->ftCreationTime = UnixTimeToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        data->ftLastAccessTime = UnixTimeToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        data->ftLastWriteTime = UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
        data->nFileSizeLow = static_cast<uint32_t>(size);
        std::strcpy(data->cFileName, name.c_str());
        return true;
    }
    return false;
}

}  // namespace

// Names inside the library are CP932; the file system holds UTF-8. Bytes that are not CP932
// (a name made elsewhere) pass unchanged, as do names read back that have no CP932 form.
std::string NameToDisk(const std::string& name)
{
    std::string out;
    // ASCII names skip iconv entirely; a name that fails conversion is returned unchanged.
    return IsAscii(name) || !ConvertName(name, "UTF-8", "CP932", &out) ? name : out;
}

std::string NameFromDisk(const std::string& name)
{
    std::string out;
    return IsAscii(name) || !ConvertName(name, "CP932", "UTF-8", &out) ? name : out;
}

std::string ResolvePath(const char* name) { return Resolve(name, false); }

std::string ResolvePathToWrite(const char* name) { return Resolve(name, true); }

bool GetDirectoryStamp(const char* diskPath, DirectoryStamp* stamp)
{
    struct stat st;
    // The stamp combines identity (device and inode) with the modification time, so putting a
    // different directory at the same path also changes it.
    if (diskPath == nullptr || ::stat(diskPath, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    stamp->Device = static_cast<uint64_t>(st.st_dev);
    stamp->Inode = static_cast<uint64_t>(st.st_ino);
    stamp->Seconds = st.st_mtim.tv_sec;
    stamp->Nanoseconds = st.st_mtim.tv_nsec;
    // File times come from a coarse clock (a scheduler tick, or whole seconds on some file
    // systems), so a change within the same tick can leave the time as it was. A time this far
    // behind the clock cannot be given again.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A zero nanosecond part suggests whole-second file times, so the margin is 2 s; otherwise it
    // is 100 ms. For example, an mtime of 10.0 s read at 11.5 s gives an age of 1.5e9 ns, which is
    // under 2e9, so the stamp is not Settled.
    const int64_t margin = st.st_mtim.tv_nsec == 0 ? 2000000000LL : 100000000LL;
    const int64_t age = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000LL +
                        (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec);
    stamp->Settled = age > margin;
    return true;
}

bool ResolveDirectoryStamp(const char* name, char* diskPath, uint32_t size, DirectoryStamp* stamp)
{
    if (name == nullptr || diskPath == nullptr) return false;
    const std::string path = ResolvePath(name);
    // The terminator needs room too, so a path of exactly size bytes fails.
    if (path.size() >= size) return false;
    std::memcpy(diskPath, path.c_str(), path.size() + 1);
    return GetDirectoryStamp(diskPath, stamp);
}

bool DirectoryHoldsNonDirectory(const char* diskPath, const char* name)
{
    if (diskPath == nullptr || name == nullptr) return false;
    const std::string disk = NameToDisk(name);
    DIR* d = ::opendir(diskPath);
    // A directory that cannot be read answers true, so a caller never takes the name to be free.
    if (d == nullptr) return true;
    bool held = false;
    while (!held) {
        const dirent* e = ::readdir(d);
        if (e == nullptr) break;
        // Both the UTF-8 and the raw CP932 spellings are compared, with ASCII letters in either
        // case.
        if (!SameNameIgnoringCase(e->d_name, disk.c_str()) && !SameNameIgnoringCase(e->d_name, name)) continue;
        struct stat st;
        // lstat, so a symbolic link counts as a non-directory even when it points to a directory;
        // an entry that vanishes before lstat also counts.
        held = ::lstat(Join(diskPath, e->d_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    }
    ::closedir(d);
    return held;
}

namespace {
// A single inotify descriptor, opened by the first AddDirectoryWatch and shared by every watch; -1
// while closed.
int g_watchFd = -1;
bool g_refuseWatches = false;

// The watches held, each with the number of its holders: the system gives one watch per
// directory, however often it is asked for.
struct HeldWatch {
    int Watch;
    int Holders;
};
// Unordered table; only the first g_heldCount slots are live.
HeldWatch g_held[kMaxDirectoryWatches];
int g_heldCount = 0;

HeldWatch* FindHeldWatch(int watch)
{
    for (int i = 0; i < g_heldCount; ++i)
        if (g_held[i].Watch == watch) return &g_held[i];
    return nullptr;
}

// Removes an entry in constant time by moving the last live entry into the freed slot, so order is
// not kept.
void ForgetHeldWatch(HeldWatch* held) { *held = g_held[--g_heldCount]; }
}  // namespace

void RefuseDirectoryWatches(bool refuse) { g_refuseWatches = refuse; }

int AddDirectoryWatch(const char* diskPath)
{
    if (diskPath == nullptr || g_refuseWatches) return -1;
    if (g_watchFd < 0) g_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g_watchFd < 0) return -1;
    const uint32_t mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // inotify returns the same id when a directory already watched on this descriptor is added
    // again, which is why the lookup below can find existing holders.
    const int watch = ::inotify_add_watch(g_watchFd, diskPath, mask);
    if (watch < 0) return -1;
    if (HeldWatch* held = FindHeldWatch(watch)) {
        ++held->Holders;
        return watch;
    }
    // The table is full and this directory is new, so the watch just made is removed again; the
    // system then holds no watch that the table does not count.
    if (g_heldCount == kMaxDirectoryWatches) {
        ::inotify_rm_watch(g_watchFd, watch);
        return -1;
    }
    g_held[g_heldCount++] = HeldWatch{watch, 1};
    return watch;
}

void ReleaseDirectoryWatch(int watch)
{
    HeldWatch* held = watch >= 0 ? FindHeldWatch(watch) : nullptr;
    // Only the last holder's release removes the watch; -1 and unknown ids are ignored.
    if (held == nullptr || --held->Holders > 0) return;
    ::inotify_rm_watch(g_watchFd, watch);
    ForgetHeldWatch(held);
}

void TakeDirectoryChanges(void (*changed)(int watch, void* context), void* context)
{
    if (g_watchFd < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(g_watchFd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking, so once the queue is empty the read fails and the call
        // returns; any other error ends it as well.
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // A watch the system ended (its directory gone) no longer counts as held.
            if (e->mask & IN_IGNORED)
                if (HeldWatch* held = FindHeldWatch(e->wd)) ForgetHeldWatch(held);
            // A queue overflow is passed as -1. Every other event, IN_IGNORED included, is passed
            // with its watch id, so one watch can be reported several times in one call.
            changed((e->mask & IN_Q_OVERFLOW) ? -1 : e->wd, context);
            // Each event is followed by len bytes of name, and the next event starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

void CloseDirectoryWatches()
{
    if (g_watchFd >= 0) ::close(g_watchFd);
    g_watchFd = -1;
    // Forgets every holder at once; later releases of old ids find nothing and do nothing.
    g_heldCount = 0;
}

bool SetCurrentDirectoryA(const char* path)
{
    if (path == nullptr || path[0] == 0) return false;
    return ::chdir(ResolvePath(path).c_str()) == 0;
}

uint32_t GetCurrentDirectoryA(uint32_t size, char* buffer)
{
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return 0;
    const std::string name = NameFromDisk(cwd);
    std::free(cwd);
    const uint32_t len = static_cast<uint32_t>(name.size());
    // With no buffer or too little room, the size needed including the terminator is returned; on
    // success, the length without it. For example, "/home" gives 6 for size 5, and 5 (after
    // copying) for size 6.
    if (buffer == nullptr || len + 1 > size) return len + 1;
    std::memcpy(buffer, name.c_str(), len + 1);
    return len;
}

FILETIME UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds)
{
    // The constant is the offset in seconds between the FILETIME epoch and the Unix epoch, and
    // FILETIME counts 100-ns ticks; Unix time 0 gives 116444736000000000. Earlier times clamp to
    // 0.
    const int64_t ticks = (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
    const uint64_t u = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)};
}

bool FileTimeToLocalDate(const FILETIME& time, FileLocalDate* out)
{
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // The inverse of UnixTimeToFileTime, to whole seconds; sub-second ticks are dropped.
    const time_t seconds = static_cast<time_t>(ticks / 10000000ULL) - static_cast<time_t>(11644473600LL);
    struct tm tm;
    if (::localtime_r(&seconds, &tm) == nullptr) return false;
    // struct tm counts years from 1900 and months from 0.
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    return true;
}

intptr_t FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data)
{
    if (pattern == nullptr || data == nullptr) return -1;
    // Split at the last separator outside two-byte characters.
    const char* last = nullptr;
    for (const char* p = pattern; *p; ++p) {
        if (IsShiftJisLead(static_cast<unsigned char>(*p)) && p[1]) {
            ++p;
        } else if (*p == '\\' || *p == '/') {
            last = p;
        }
    }
    // For example, "save\*.dat" gives the directory "save", resolved case-insensitively, and the
    // pattern "*.dat". "\*.dat" searches the root, and "*.dat" alone searches the current
    // directory.
    std::string dir;
    std::string namePattern;
    if (last == nullptr) {
        dir = ".";
        namePattern = NameToDisk(pattern);
    } else {
        const std::string dirPart(pattern, last - pattern);
        dir = dirPart.empty() ? "/" : ResolvePath(dirPart.c_str());
        namePattern = NameToDisk(last + 1);
    }
    // A trailing separator leaves no name to match, and that fails like a find without matches.
    if (namePattern.empty()) return -1;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return -1;
    // The FindState is the handle: its address is returned, and FindClose closes its directory and
    // frees it.
    auto* f = new FindState{d, dir, namePattern};
    if (!NextMatch(f, data)) {
        ::closedir(d);
        delete f;
        return -1;
    }
    return reinterpret_cast<intptr_t>(f);
}

bool FindNextFileA(intptr_t find, WIN32_FIND_DATAA* data)
{
    // Neither 0 nor -1 can be a handle, since FindFirstFileA returns either -1 or an address.
    if (find == -1 || find == 0 || data == nullptr) return false;
    return NextMatch(reinterpret_cast<FindState*>(find), data);
}

bool FindClose(intptr_t find)
{
    if (find == -1 || find == 0) return false;
    auto* f = reinterpret_cast<FindState*>(find);
    ::closedir(f->dir);
    delete f;
    return true;
}

uint32_t GetTempPathA(uint32_t size, char* buffer)
{
    std::string dir = "/tmp";
    if (const char* env = std::getenv("TMPDIR")) {
        struct stat st;
        if (env[0] == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) dir = env;
    }
    // After the trailing '/' is added, the directory is converted to library form like any name
    // read from disk.
    if (dir.back() != '/') dir += '/';
    dir = NameFromDisk(dir);
    if (buffer == nullptr || dir.size() + 1 > size) return static_cast<uint32_t>(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<uint32_t>(dir.size());
}

uint32_t GetTempFileNameA(const char* dir, const char* prefix, uint32_t, char* out)
{
    if (dir == nullptr || prefix == nullptr || out == nullptr) return 0;
    std::string path = ResolvePath(dir);
    if (path.back() != '/') path += '/';
    path += prefix;
    // mkostemps replaces the six X's and creates the file exclusively; the 4 passed to it keeps
    // the ".tmp" suffix out of the replaced part.
    path += "XXXXXX.tmp";
    // out is assumed to hold D_MAX_PATH bytes, so longer paths are refused before any file is
    // made.
    if (path.size() >= static_cast<size_t>(D_MAX_PATH)) return 0;
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back(0);
    const int fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);
    if (fd < 0) return 0;
    ::close(fd);
    const std::string name = NameFromDisk(buf.data());
    // The library form can differ in length from the disk form, so the length is checked again,
    // and the created file is removed if its name cannot be returned.
    if (name.size() >= static_cast<size_t>(D_MAX_PATH)) {
        ::unlink(buf.data());
        return 0;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    uint32_t unique = 0;
    // The result is a base-31 hash of the name, forced non-zero because 0 means failure; the name
    // "a" gives 97.
    for (char c : name) unique = unique * 31 + static_cast<unsigned char>(c);
    return unique ? unique : 1;
}

}  // namespace plat
