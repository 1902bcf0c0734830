#include "update/package.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "json/reader.h"
#include "platform/files.h"
#include "platform/system.h"
#include "util/file.h"
#include "util/path.h"

namespace vantrel::app {

namespace {

constexpr size_t kBlock = 512;
// The unpacked program files together: far above their real size, yet a
// bound on what a package can make us hold in memory.
constexpr size_t kMaxUnpacked = 512 * 1024 * 1024;

Result<std::string> gunzip(std::string_view in) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("cannot start gzip decompression");
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};

    std::string out;
    char chunk[64 * 1024];
    size_t offset = 0;
    for (;;) {
        if (zs.avail_in == 0 && offset < in.size()) {
            size_t n = std::min<size_t>(in.size() - offset, 1u << 20);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + offset));
            zs.avail_in = static_cast<uInt>(n);
            offset += n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        int rc = inflate(&zs, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - zs.avail_out);
        if (out.size() > kMaxUnpacked) return Error("the unpacked files are too large");
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offset == in.size()) return Error("the gzip data is truncated");
        if (rc != Z_OK && rc != Z_BUF_ERROR) return Error("not gzip data" + std::string(zs.msg ? std::string(": ") + zs.msg : ""));
    }
    if (zs.avail_in != 0 || offset != in.size()) return Error("data after the end of the gzip stream");
    return out;
}

// A NUL- (or end-) terminated text field of a header.
std::string_view field(const char* block, size_t at, size_t size) {
    std::string_view f(block + at, size);
    return f.substr(0, f.find('\0'));
}

// An octal number field: optional leading spaces, digits, then NUL or
// spaces.
std::optional<uint64_t> octal(const char* block, size_t at, size_t size) {
    std::string_view f(block + at, size);
    size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    uint64_t n = 0;
    size_t digits = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i, ++digits) {
        if (n > (UINT64_MAX >> 3)) return std::nullopt;
        n = n << 3 | static_cast<uint64_t>(f[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; i < f.size(); ++i)
        if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
    return n;
}

bool checksum_ok(const char* block) {
    auto stored = octal(block, 148, 8);
    if (!stored) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(block[i]);
    return sum == *stored;
}

Result<std::vector<PackageFile>> read_tar(std::string_view tar) {
    std::vector<PackageFile> found;
    size_t pos = 0;
    for (;;) {
        if (pos + kBlock > tar.size()) return Error("the archive is truncated");
        const char* block = tar.data() + pos;
        if (std::all_of(block, block + kBlock, [](char c) { return c == '\0'; })) break;  // end of archive
        if (field(block, 257, 6).substr(0, 5) != "ustar") return Error("not a ustar archive");
        if (!checksum_ok(block)) return Error("a damaged archive header");
        std::string name(field(block, 0, 100));
        std::string shown = json::debug_quoted(name);
        char type = block[156];
        if (!field(block, 345, 155).empty() || (type != '0' && type != '\0') ||
            std::none_of(std::begin(kPackageFiles), std::end(kPackageFiles), [&](const char* n) { return name == n; }))
            return Error("unexpected entry " + shown);
        if (std::any_of(found.begin(), found.end(), [&](const PackageFile& f) { return f.name == name; }))
            return Error("entry " + shown + " appears twice");
        auto size = octal(block, 124, 12);
        if (!size) return Error("a damaged archive header");
        pos += kBlock;
        if (*size > tar.size() - pos) return Error("the archive is truncated");
        found.push_back(PackageFile{name, std::string(tar.substr(pos, *size))});
        pos += (*size + kBlock - 1) / kBlock * kBlock;
    }
    std::vector<PackageFile> ordered;
    for (const char* wanted : kPackageFiles) {
        auto it = std::find_if(found.begin(), found.end(), [&](const PackageFile& f) { return f.name == wanted; });
        if (it == found.end()) return Error(std::string("the package lacks ") + wanted);
        ordered.push_back(std::move(*it));
    }
    return ordered;
}

Error os_failure(const std::string& path, int code) {
    return Error::from_os(code).context(path_display(path));
}

// One file being replaced: the new content under a temporary name, and a
// second name for the former file while the renames run.
struct Slot {
    std::string target;
    std::string temp;
    std::string previous;
    bool had_previous = false;
    bool renamed = false;
};

Result<void> write_temp(const std::string& dir, Slot& slot, std::string_view data) {
    std::string pattern = path_join(dir, "." + std::string(path_file_name(slot.target)) + ".update-XXXXXX");
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return os_failure(dir, errno);
    slot.temp = pattern;
    Result<void> written = write_all(fd, data);
    if (written.ok() && ::fchmod(fd, 0755) != 0) written = Error::last_os();
    if (written.ok()) written = full_flush(fd);
    if (::close(fd) != 0 && written.ok()) written = Error::last_os();
    if (!written.ok()) return std::move(written).error().context(path_display(slot.temp));
    return ok();
}

void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The renames are done; a failed flush of the directory changes nothing
    // we could still undo.
    (void)full_flush(fd);
    ::close(fd);
}

Result<void> replace_files(const std::string& dir, std::vector<Slot>& slots, const std::vector<PackageFile>& files) {
    for (size_t i = 0; i < files.size(); ++i) VT_TRY(write_temp(dir, slots[i], files[i].data));
    // A second name for each former file, so that it can be put back if a
    // later rename fails.
    for (Slot& slot : slots) {
        slot.previous = slot.temp + ".previous";
        if (::link(slot.target.c_str(), slot.previous.c_str()) == 0) {
            slot.had_previous = true;
        } else if (errno != ENOENT) {
            return os_failure(slot.target, errno);
        }
    }
    for (Slot& slot : slots) {
        if (::rename(slot.temp.c_str(), slot.target.c_str()) != 0) return os_failure(slot.target, errno);
        slot.renamed = true;
    }
    return ok();
}

}  // namespace

Result<std::vector<PackageFile>> unpack_package(std::string_view tar_gz) {
    return [&]() -> Result<std::vector<PackageFile>> {
        VT_TRY_ASSIGN(std::string tar, gunzip(tar_gz));
        return read_tar(tar);
    }().context("invalid update package");
}

Result<void> install_files(const std::string& dir, const std::vector<PackageFile>& files) {
    std::vector<Slot> slots(files.size());
    for (size_t i = 0; i < files.size(); ++i) slots[i].target = path_join(dir, files[i].name);
    Result<void> done = replace_files(dir, slots, files);
    for (Slot& slot : slots) {
        bool keep_previous = false;
        if (!done.ok() && slot.renamed) {
            // Put the former file back (or take away the new one where
            // there was none); should that fail, its second name stays.
            if (slot.had_previous)
                keep_previous = ::rename(slot.previous.c_str(), slot.target.c_str()) != 0;
            else
                ::unlink(slot.target.c_str());
        }
        if (!slot.temp.empty() && !slot.renamed) ::unlink(slot.temp.c_str());
        if (slot.had_previous && !keep_previous) ::unlink(slot.previous.c_str());
    }
    if (!done.ok()) return std::move(done).context("cannot install the update");
    sync_directory(dir);
    return ok();
}

}  // namespace vantrel::app
