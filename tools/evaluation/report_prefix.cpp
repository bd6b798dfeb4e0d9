// Where eval's report files may go: the tool's rule for output prefixes
// (prefix_refusal), checked before any work is done, and as eval makes
// missing folders, also for the nearest folder that exists, so that none
// is made inside /dev, /proc or /sys.  Folders are made one component at a
// time.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "evaluation_report.h"
#include "output_files.h"

namespace qvtool {

namespace {

// Compares whole path components: for the root /dev, both /dev and /dev/shm are inside but
// /devices is not.
bool inside(const std::string& path, const char* root) {
    const std::size_t n = std::strlen(root);
    return path.compare(0, n, root) == 0 && (path.size() == n || path[n] == '/');
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".". Both "/" and "." map to themselves, so a
// climb through the parents has to stop at them.
std::string folder_of(const std::string& prefix) {
    const std::size_t slash = prefix.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : prefix.substr(0, slash);
}

void make_folders(const std::string& folder) {
    std::string path;
    std::size_t start = 0;
    if (!folder.empty() && folder[0] == '/') path = "/", start = 1;
    while (start <= folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        // Skips doubled slashes and "."; a ".." is kept and left to the system.
        if (part.empty() || part == ".") continue;
        path += (path.empty() || path.back() == '/' ? "" : "/") + part;
        if (mkdir(path.c_str(), 0755) == 0) continue;
        const int error = errno;
        struct stat st {};
        // Trying mkdir first and looking afterwards also accepts a folder that another process
        // made in the meantime, and a link to a folder.
        if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        throw evaluation_error("-o: cannot make the folder " + path + ": " +
                               (error == EEXIST ? std::string("a file of that name is in the way") : std::strerror(error)));
    }
}

}  // namespace

void prepare_report_prefix(const std::string& prefix, const std::vector<std::string>& suffixes) {
    const std::string refused = prefix_refusal(prefix);
    if (!refused.empty()) throw evaluation_error("-o: " + refused);
    const std::string folder = folder_of(prefix);
    std::string existing = folder;
    char* real = nullptr;
    // Climbs to the nearest path that exists: for out/a/b with only out present, out is resolved.
    // realpath follows links, so a link that leads into /dev is recognised.
    while ((real = realpath(existing.c_str(), nullptr)) == nullptr && existing != "." && existing != "/")
        existing = folder_of(existing);
    const std::string resolved = real != nullptr ? real : existing;
    std::free(real);
    // Both the resolved path and the path as typed are compared. This must come before
    // make_folders, so that a refused prefix leaves no new folder behind.
    for (const char* system : {"/dev", "/proc", "/sys"})
        if (inside(resolved, system) || inside(folder, system))
            throw evaluation_error("-o: '" + prefix + "' lies in " + system + ": these files are not written among the system's devices");
    make_folders(folder);
    for (const std::string& suffix : suffixes) {
        const std::string path = prefix + suffix;
        struct stat st {};
        // A missing file passes, and so does a regular one; a folder, pipe or device under the
        // name is refused.
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw evaluation_error("-o '" + prefix + "': " + path + " exists and is not a regular file");
    }
}

}  // namespace qvtool
