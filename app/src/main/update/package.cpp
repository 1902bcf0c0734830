/*
 * Unpacks a gzip-compressed ustar archive straight into files while inflating it. GzipReader
 * inflates the in-memory compressed bytes on demand. unpack_package reads each 512-byte header and
 * checks its magic, checksum, name, type and declared size against an overall budget. It then
 * hands the data to write_entry, which streams it into a new file through one shared 64 KiB buffer
 * and skips the block padding. The first all-zero header ends the entries. check_trailer then
 * allows only zeros up to the end of the gzip stream, and the written names must include every
 * required file.
 */
#include "update/package.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "json/reader.h"
#include "platform/files.h"
#include "util/file.h"
#include "util/path.h"

namespace vantrel::app {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kChunk = 64 * 1024;

Error invalid(std::string why) { return Error(std::move(why)).context("invalid update package"); }

// The inflated bytes of a gzip stream held in memory, read piece by piece.
class GzipReader {
public:
    explicit GzipReader(std::string_view in) : in_(in) {}
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;
    // inflateEnd runs only if start() succeeded; start() must also be called before any read.
    ~GzipReader() {
        if (started_) inflateEnd(&zs_);
    }

    Result<void> start() {
        // Adding 16 to the window bits makes zlib expect a gzip wrapper rather than raw zlib data.
        if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return Error("cannot start gzip decompression");
        started_ = true;
        return ok();
    }

    // Up to `size` bytes; fewer only at the end of the stream.
    Result<size_t> read(char* out, size_t size) {
        zs_.next_out = reinterpret_cast<Bytef*>(out);
        zs_.avail_out = static_cast<uInt>(size);
        while (zs_.avail_out > 0 && !ended_) {
            if (zs_.avail_in == 0 && offset_ < in_.size()) {
                // Input is handed over in slices of at most 1 MiB because avail_in is a zlib uInt.
                size_t n = std::min<size_t>(in_.size() - offset_, 1u << 20);
                zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data() + offset_));
                zs_.avail_in = static_cast<uInt>(n);
                offset_ += n;
            }
            int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && offset_ == in_.size()) {
                return Error("the gzip data is truncated");
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return Error("not gzip data" + (zs_.msg ? std::string(": ") + zs_.msg : std::string()));
            }
        }
        // This is the number of bytes produced by this call. It is less than size only once the
        // stream has ended, after which every read gives 0.
        return size - zs_.avail_out;
    }

    // Exactly `size` bytes, or "the archive is truncated".
    Result<void> read_exact(char* out, size_t size) {
        VT_TRY_ASSIGN(size_t got, read(out, size));
        if (got != size) return Error("the archive is truncated");
        return ok();
    }

    bool ended() const { return ended_; }
    // This is true when compressed bytes remain past the end of the gzip stream, such as a second
    // concatenated member.
    bool input_left() const { return zs_.avail_in != 0 || offset_ != in_.size(); }

private:
    std::string_view in_;
    size_t offset_ = 0;
    z_stream zs_{};
    bool started_ = false;
    bool ended_ = false;
};

// A NUL- (or end-) terminated text field of a header.
std::string_view field(const char* block, size_t at, size_t size) {
    std::string_view f(block + at, size);
    return f.substr(0, f.find('\0'));
}

// An octal number field: optional leading spaces, digits, then NUL or
// spaces.
std::optional<uint64_t> octal(const char* block, size_t at, size_t size) {
    // Example: "0000644\0" gives 420; a field with no digits, or with any other byte after them,
    // gives nullopt.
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

bool all_zero(const char* data, size_t size) {
    return std::all_of(data, data + size, [](char c) { return c == '\0'; });
}

// An archive entry's data, copied into a new file of `dir` as it inflates.
Result<void> write_entry(GzipReader& gz, const std::string& dir, const std::string& name, uint64_t size,
                         std::vector<char>& buffer, const StepHook& before_step) {
    std::string path = path_join(dir, name);
    step(before_step, "write " + name);
    // O_EXCL makes the open fail rather than overwrite a file that already exists in dir.
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
    if (file.get() < 0) return install_failure(Error::last_os(), path);
    for (uint64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        auto read = gz.read_exact(buffer.data(), n);
        if (!read.ok()) return invalid(std::move(read).error().message());
        auto written = write_all(file.get(), std::string_view(buffer.data(), n));
        if (!written.ok()) return install_failure(std::move(written).error(), path);
        left -= n;
    }
    step(before_step, "flush " + name);
    // The mode is set whatever the umask, and the data is on the disk
    // before the folder can become the installed release.
    if (::fchmod(file.get(), 0755) != 0) return install_failure(Error::last_os(), path);
    auto flushed = full_flush(file.get());
    if (!flushed.ok()) return install_failure(std::move(flushed).error(), path);
    // The descriptor is closed explicitly so that a close error is seen; release() keeps Fd from
    // closing it a second time.
    if (::close(file.release()) != 0) return install_failure(Error::last_os(), path);
    // What the header says follows the data up to a whole block.
    size_t padding = static_cast<size_t>((kBlock - size % kBlock) % kBlock);
    auto skipped = gz.read_exact(buffer.data(), padding);
    if (!skipped.ok()) return invalid(std::move(skipped).error().message());
    return ok();
}

// What follows the archive's end blocks: zeros up to a record's end, then
// the end of the gzip stream.
Result<void> check_trailer(GzipReader& gz, std::vector<char>& buffer) {
    uint64_t trailing = 0;
    for (;;) {
        // The archive's second zero block is read here too, so everything after the first zero
        // block must be zeros.
        VT_TRY_ASSIGN(size_t n, gz.read(buffer.data(), buffer.size()));
        if (!all_zero(buffer.data(), n)) return Error("data after the end of the archive");
        trailing += n;
        // Caps the zero padding at kMaxTrailingBytes, so a stream of inflated zeros cannot be read
        // without end.
        if (trailing > kMaxTrailingBytes) return Error("the unpacked files are too large");
        if (gz.ended()) break;
    }
    if (gz.input_left()) return Error("data after the end of the gzip stream");
    return ok();
}

}  // namespace

Result<void> unpack_package(std::string_view tar_gz, const std::string& dir, const StepHook& before_step) {
    GzipReader gz(tar_gz);
    if (auto started = gz.start(); !started.ok()) return invalid(std::move(started).error().message());
    std::vector<char> buffer(kChunk);
    std::vector<std::string> found;
    uint64_t total = 0;
    char block[kBlock];
    for (;;) {
        if (auto read = gz.read_exact(block, kBlock); !read.ok()) return invalid(std::move(read).error().message());
        if (all_zero(block, kBlock)) break;  // the end of the archive
        // Only the first five magic bytes are compared, so a sixth byte of NUL or any other value
        // passes.
        if (field(block, 257, 6).substr(0, 5) != "ustar") return invalid("not a ustar archive");
        if (!checksum_ok(block)) return invalid("a damaged archive header");
        std::string name(field(block, 0, 100));
        std::string shown = json::debug_quoted(name);
        char type = block[156];
        // A non-empty prefix field would extend the name into a path, and type '0' or NUL marks a
        // regular file. The name must equal one of kPackageFiles exactly, so no slashes or other
        // names get through.
        if (!field(block, 345, 155).empty() || (type != '0' && type != '\0') ||
            std::none_of(std::begin(kPackageFiles), std::end(kPackageFiles), [&](const char* n) { return name == n; }))
            return invalid("unexpected entry " + shown);
        if (std::find(found.begin(), found.end(), name) != found.end())
            return invalid("entry " + shown + " appears twice");
        auto size = octal(block, 124, 12);
        if (!size) return invalid("a damaged archive header");
        // Refused on what the header declares, before anything is written.
        if (*size > kMaxUnpackedBytes - total) return invalid("the unpacked files are too large");
        total += *size;
        VT_TRY(write_entry(gz, dir, name, *size, buffer, before_step));
        // A name is recorded only after its file is fully written and flushed; the list serves the
        // duplicate and completeness checks.
        found.push_back(name);
    }
    if (auto trailer = check_trailer(gz, buffer); !trailer.ok()) return invalid(std::move(trailer).error().message());
    // Each required file must have appeared, so an archive that ends after one entry fails here.
    for (const char* wanted : kPackageFiles)
        if (std::find(found.begin(), found.end(), wanted) == found.end())
            return invalid(std::string("the package lacks ") + wanted);
    return ok();
}

}  // namespace vantrel::app
