// Where eval's report files may go.  A prefix names several files
// (PREFIX.json, PREFIX.csv, ...), so it cannot be standard output, and a
// prefix inside /dev, /proc or /sys would drop files among devices; both
// are refused before any work is done.  Missing folders are made, one
// component at a time, so that no name is looked up twice.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "evaluation_report.h"

namespace qvtool {

namespace {

bool inside(const std::string& path, const char* root) {
    const std::size_t n = std::strlen(root);
    return path.compare(0, n, root) == 0 && (path.size() == n || path[n] == '/');
}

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
        if (part.empty() || part == ".") continue;
        path += (path.empty() || path.back() == '/' ? "" : "/") + part;
        if (mkdir(path.c_str(), 0755) == 0) continue;
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        throw evaluation_error("-o: cannot make the folder " + path + ": " +
                               (error == EEXIST ? std::string("a file of that name is in the way") : std::strerror(error)));
    }
}

}  // namespace

void prepare_report_prefix(const std::string& prefix, const std::vector<std::string>& suffixes) {
    if (prefix.empty() || prefix == "-")
        throw evaluation_error("-o '" + prefix + "': the report is several files, so it needs a name prefix (e.g. -o reports/db1)");
    if (prefix.back() == '/') throw evaluation_error("-o '" + prefix + "': give a name prefix after the folder (e.g. " + prefix + "report)");
    const std::string folder = folder_of(prefix);
    // The nearest folder that exists, with its links resolved, tells where
    // the files would land.
    std::string existing = folder;
    char* real = nullptr;
    while ((real = realpath(existing.c_str(), nullptr)) == nullptr && existing != "." && existing != "/")
        existing = folder_of(existing);
    const std::string resolved = real != nullptr ? real : existing;
    std::free(real);
    for (const char* system : {"/dev", "/proc", "/sys"})
        if (inside(resolved, system) || inside(folder, system))
            throw evaluation_error("-o '" + prefix + "': report files do not go into " + system);
    make_folders(folder);
    for (const std::string& suffix : suffixes) {
        const std::string path = prefix + suffix;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw evaluation_error("-o '" + prefix + "': " + path + " exists and is not a regular file");
    }
}

}  // namespace qvtool
