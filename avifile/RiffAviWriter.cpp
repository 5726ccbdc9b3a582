// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/RiffAviWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "avifile/AviErrors.h"

namespace avifile {
namespace {

constexpr uint32_t fcc(const char (&s)[5]) {
    return makeFourCC(s[0], s[1], s[2], s[3]);
}

// avih dwFlags
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr uint32_t AVIF_TRUSTCKTYPE = 0x800;
// bIndexType of indx / ix00
constexpr uint8_t AVI_INDEX_OF_INDEXES = 0;
constexpr uint8_t AVI_INDEX_OF_CHUNKS = 1;
constexpr uint32_t kNotKeyFrame = 0x80000000u;  // ix00 dwSize bit 31

// Chunk ids of stream n: two decimal digits, then the kind.
constexpr uint32_t streamFourCC(uint32_t n, char c, char d) {
    return makeFourCC(static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), c, d);
}
constexpr uint32_t indexFourCC(uint32_t n) {
    return makeFourCC('i', 'x', static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10));
}
constexpr uint32_t kMostStreams = 100;  // what two digits can number
constexpr size_t kAvihSize = 56;
constexpr size_t kStrhSize = 56;
constexpr size_t kDmlhSize = 248;
constexpr size_t kStdIndexHeader = 24;    // ix00 fields before the entries
constexpr size_t kSuperIndexHeader = 24;  // indx fields before the entries

// Little-endian bytes with RIFF chunks whose sizes are filled in when they end.
class ByteWriter {
  public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void raw(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    // Starts a chunk (or a LIST/RIFF with its form type); returns what endChunk needs.
    size_t beginChunk(uint32_t id) {
        u32(id);
        const size_t sizeAt = bytes_.size();
        u32(0);
        return sizeAt;
    }
    size_t beginList(uint32_t id, uint32_t type) {
        const size_t at = beginChunk(id);
        u32(type);
        return at;
    }
    void endChunk(size_t sizeAt) {
        const auto size = static_cast<uint32_t>(bytes_.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i)
            bytes_[sizeAt + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
        if (size & 1) u8(0);  // chunks start on even offsets
    }
    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

int16_t clampShort(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// The format of a stream whose format was never set: 32-bit RGB frames of the frame rectangle's size.
std::vector<uint8_t> defaultFormat(const AVISTREAMINFO& info) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = std::max(info.rcFrame.right - info.rcFrame.left, 0);
    h.biHeight = std::max(info.rcFrame.bottom - info.rcFrame.top, 0);
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = info.fccHandler == makeFourCC('D', 'I', 'B', ' ') ? 0 : info.fccHandler;
    h.biSizeImage = static_cast<uint32_t>(dibImageSize(h));
    std::vector<uint8_t> bytes(sizeof(h));
    std::memcpy(bytes.data(), &h, sizeof(h));
    return bytes;
}

HRESULT cannotCreate(int error) {
    return failure(codeForErrno(error, AVIERR_CANTCREATE),
                   std::string("The file could not be created: ") + std::strerror(error) + ".");
}

// Why what is at a name cannot be written as a recording, or empty when it can: a folder, or anything
// that is neither a regular file nor a link (a link is never followed, so where it leads does not matter).
HRESULT refuseKind(mode_t mode) {
    if (S_ISDIR(mode)) return failure(AVIERR_ISDIRECTORY);
    const char* kind = S_ISFIFO(mode)                   ? "a pipe (FIFO)"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "not a regular file";
    return failure(AVIERR_NOTAFILE, std::string("The name is that of ") + kind +
                                        ", not of a regular file; it is left as it is.");
}

// A name for the file while it is being made: hidden, beside the one it will take, and at most NAME_MAX
// bytes whatever that name's length.
std::string hiddenNameFor(const std::string& name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static uint64_t counter = 0;
        const uint64_t mixed =
            static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ ++counter;
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<uint8_t>(mixed >> (8 * i));
    }
    std::string hidden = "." + name.substr(0, NAME_MAX - 8) + ".";
    for (uint8_t r : random) hidden += kLetters[r % (sizeof kLetters - 1)];
    return hidden;
}

// The process's file-size limit; read at each chunk, since it can be lowered while recording.
uint64_t fileSizeLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

}  // namespace

RiffAviWriter::Descriptor& RiffAviWriter::Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int RiffAviWriter::Descriptor::release() {
    return std::exchange(fd_, -1);
}

void RiffAviWriter::Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

WriterLimits& writerLimits() {
    static WriterLimits limits;
    return limits;
}

RiffAviWriter::RiffAviWriter(int fd, Placement placement)
    : fd_(fd), lastRefresh_(std::chrono::steady_clock::now()), placement_(std::move(placement)) {}

RiffAviWriter::~RiffAviWriter() {
    finish();
}

HRESULT RiffAviWriter::create(const std::string& path, std::unique_ptr<RiffAviWriter>& writer,
                              ExistingName existing) {
    if (path.empty()) return failure(AVIERR_BADPARAM);
    const size_t slash = path.rfind('/');
    Placement placement;
    placement.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (placement.name.empty() || placement.name == "." || placement.name == "..")
        return failure(AVIERR_ISDIRECTORY);
    if (placement.name.size() > NAME_MAX) return cannotCreate(ENAMETOOLONG);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    placement.folder = Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (placement.folder.get() < 0) return cannotCreate(errno);
    const int at = placement.folder.get();

    // What the name is now, the name itself and not where a link leads.
    struct stat named {};
    bool taken = ::fstatat(at, placement.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!taken && errno != ENOENT) return cannotCreate(errno);
    if (taken && !S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode)) return refuseKind(named.st_mode);
    if (taken && existing == ExistingName::Refuse) return failure(AVIERR_FILEEXISTS);
    if (taken && S_ISREG(named.st_mode)) {
        // A file another writer holds stays as it is; held locked from here, it is not taken by another
        // writer before this one replaces it. Opened without following a link and without waiting, in
        // case the name changed since.
        Descriptor old(::openat(at, placement.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (old.get() >= 0 && ::fstat(old.get(), &opened) == 0) {
            if (!S_ISREG(opened.st_mode)) return refuseKind(opened.st_mode);
            int locked = 0;
            while ((locked = ::flock(old.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
            }
            if (locked != 0 && errno == EWOULDBLOCK) return failure(AVIERR_FILEINUSE);
            placement.mode = opened.st_mode & 0777;
            placement.replacedFile = std::move(old);
        }
        // A file that cannot be opened to be read is still replaced; one that is gone is not needed.
    }
    placement.replace = taken;

    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        placement.hiddenName = hiddenNameFor(placement.name);
        fd = ::openat(at, placement.hiddenName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0 && errno != EEXIST) return cannotCreate(errno);
    }
    if (fd < 0) return cannotCreate(EEXIST);
    // Held until the descriptor is closed, which is when the file is finished (or this process ends).
    // No other writer knows this file yet, so the lock is only there for when it has its name; a file
    // system without locks still lets it be written.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
    }
    if (placement.mode != 0 && ::fchmod(fd, placement.mode) != 0) {
        // The permissions a new file gets.
    }
    writer.reset(new RiffAviWriter(fd, std::move(placement)));
    return AVIERR_OK;
}

// Puts the file under its name: in place of what is there when replacing, else only where the name is
// still free.
HRESULT RiffAviWriter::takeName() {
    if (placed_) return AVIERR_OK;
    const int at = placement_.folder.get();
    const char* from = placement_.hiddenName.c_str();
    const char* to = placement_.name.c_str();
    int moved =
        placement_.replace ? ::renameat(at, from, at, to) : ::renameat2(at, from, at, to, RENAME_NOREPLACE);
    if (moved != 0 && !placement_.replace && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the atomic form: the name is checked just before.
        struct stat named {};
        if (::fstatat(at, to, &named, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else if (errno == ENOENT)
            moved = ::renameat(at, from, at, to);
    }
    if (moved != 0) {
        const int error = errno;
        if (error == EEXIST)
            return failure(AVIERR_FILEEXISTS, "\"" + placement_.name +
                                                  "\" was made by someone else while the recording started; "
                                                  "it is left as it is.");
        return failure(codeForErrno(error, AVIERR_FILEWRITE), "The file could not be given its name \"" +
                                                                  placement_.name +
                                                                  "\": " + std::strerror(error) + ".");
    }
    placed_ = true;
    placement_.replacedFile.reset();
    return AVIERR_OK;
}

void RiffAviWriter::removeHiddenFile() {
    if (placed_ || placement_.folder.get() < 0) return;
    ::unlinkat(placement_.folder.get(), placement_.hiddenName.c_str(), 0);
    placement_.replacedFile.reset();
}

HRESULT RiffAviWriter::fail(HRESULT code, int error) {
    return failure(codeForErrno(error, code),
                   std::string("The file could not be written: ") + std::strerror(error) + ".");
}

HRESULT RiffAviWriter::writeAt(uint64_t offset, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(AVIERR_FILEWRITE, n < 0 ? errno : ENOSPC);
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return AVIERR_OK;
}

// Appends at the end; on failure the partial tail is cut off again, so the file stays as it was.
HRESULT RiffAviWriter::appendBytes(const std::vector<uint8_t>& bytes) {
    const HRESULT result = writeAt(end_, bytes.data(), bytes.size());
    if (result != AVIERR_OK) {
        if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) { /* the header still ends the file at end_ */
        }
        return result;
    }
    end_ += bytes.size();
    return AVIERR_OK;
}

// appendBytes for data in several places, gathered into as few calls as the system allows. parts is
// used up on the way.
HRESULT RiffAviWriter::appendParts(std::vector<iovec>& parts) {
    uint64_t total = 0;
    for (const iovec& part : parts) total += part.iov_len;
    uint64_t at = end_;
    size_t first = 0;
    while (first < parts.size()) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        const int batch = static_cast<int>(std::min<size_t>(parts.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(fd_, parts.data() + first, batch, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const HRESULT result = fail(AVIERR_FILEWRITE, n < 0 ? errno : ENOSPC);
            if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
                // Harmless: the header still ends the file at end_.
            }
            return result;
        }
        at += static_cast<uint64_t>(n);
        for (auto written = static_cast<size_t>(n); written > 0 && first < parts.size();) {
            const size_t step = std::min(written, parts[first].iov_len);
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + step;
            parts[first].iov_len -= step;
            written -= step;
            if (parts[first].iov_len == 0) ++first;
        }
    }
    end_ += total;
    return AVIERR_OK;
}

uint32_t RiffAviWriter::Stream::duration(size_t from, size_t to) const {
    if (!sound()) return static_cast<uint32_t>(to - from);
    uint64_t bytes = 0;
    for (size_t i = from; i < to; ++i) bytes += entries[i].size;
    return static_cast<uint32_t>(bytes / std::max<uint32_t>(info.dwSampleSize, 1));
}

HRESULT RiffAviWriter::addVideoStream(const AVISTREAMINFO& info) {
    if (fd_ < 0) return failure(AVIERR_FILEWRITE);
    if (!streams_.empty()) return failure(AVIERR_UNSUPPORTED, "This file takes only one video stream.");
    if (info.fccType != streamtypeVIDEO)
        return failure(AVIERR_UNSUPPORTED, "The first stream of this file is a video stream.");
    if (info.dwRate == 0 || info.dwScale == 0)
        return failure(AVIERR_BADPARAM, "The stream's rate and scale must not be 0.");
    Stream stream;
    stream.info = info;
    stream.format = defaultFormat(info);
    stream.chunkId = streamFourCC(0, 'd', 'c');
    stream.indexId = indexFourCC(0);
    streams_.push_back(std::move(stream));
    return writeHeader();
}

namespace {

HRESULT checkSoundFormat(const WAVEFORMATEX& format) {
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0 || format.nSamplesPerSec == 0 ||
        format.wBitsPerSample == 0 || format.wBitsPerSample % 8 != 0 ||
        format.nBlockAlign != format.nChannels * (format.wBitsPerSample / 8) ||
        format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign)
        return failure(AVIERR_BADFORMAT, "The sound stream takes PCM whose block and rate agree.");
    return AVIERR_OK;
}

}  // namespace

HRESULT RiffAviWriter::setSoundFormat(uint32_t number, const WAVEFORMATEX& format) {
    if (fd_ < 0 || number >= streams_.size() || !streams_[number].sound()) return failure(AVIERR_BADPARAM);
    if (headerFixed_) return failure(AVIERR_FORMATFIXED);
    const HRESULT checked = checkSoundFormat(format);
    if (checked != AVIERR_OK) return checked;
    Stream& stream = streams_[number];
    WAVEFORMATEX stored = format;
    stored.cbSize = 0;
    stream.format.resize(sizeof stored);
    std::memcpy(stream.format.data(), &stored, sizeof stored);
    // One sample of every channel is the stream's unit: rate in samples a second, sample size the block.
    stream.info.fccHandler = 0;
    stream.info.dwScale = 1;
    stream.info.dwRate = format.nSamplesPerSec;
    stream.info.dwSampleSize = format.nBlockAlign;
    stream.info.rcFrame = {};
    return writeHeader();
}

HRESULT RiffAviWriter::addSoundStream(const AVISTREAMINFO& info, const WAVEFORMATEX& format,
                                      uint32_t& number) {
    if (fd_ < 0) return failure(AVIERR_FILEWRITE);
    if (streams_.empty()) return failure(AVIERR_UNSUPPORTED, "The video stream comes first.");
    if (headerFixed_) return failure(AVIERR_FORMATFIXED);
    if (streams_.size() >= kMostStreams)
        return failure(AVIERR_UNSUPPORTED, "This file has no room for more streams.");
    const HRESULT checked = checkSoundFormat(format);
    if (checked != AVIERR_OK) return checked;
    const auto n = static_cast<uint32_t>(streams_.size());
    Stream stream;
    stream.info = info;
    stream.info.fccType = streamtypeAUDIO;
    stream.chunkId = streamFourCC(n, 'w', 'b');
    stream.indexId = indexFourCC(n);
    streams_.push_back(std::move(stream));
    const HRESULT set = setSoundFormat(n, format);
    if (set != AVIERR_OK) {
        streams_.pop_back();
        return set;
    }
    number = n;
    return AVIERR_OK;
}

int64_t RiffAviWriter::soundSamples(uint32_t number) const {
    return number < streams_.size() && streams_[number].sound() ? streams_[number].length : 0;
}

uint32_t RiffAviWriter::soundBlock(uint32_t number) const {
    return number < streams_.size() && streams_[number].sound() ? streams_[number].info.dwSampleSize : 0;
}

HRESULT RiffAviWriter::setFormat(const void* format, size_t size, uint32_t handler) {
    if (streams_.empty() || fd_ < 0) return failure(AVIERR_BADPARAM);
    if (headerFixed_) return failure(AVIERR_FORMATFIXED);
    if (!format || size < sizeof(BITMAPINFOHEADER))
        return failure(AVIERR_BADPARAM, "The format is shorter than a bitmap header.");
    const auto* bytes = static_cast<const uint8_t*>(format);
    streams_[0].format.assign(bytes, bytes + size);
    streams_[0].info.fccHandler = handler;
    return writeHeader();
}

// Everything from the start of the file to the first movi's data. Its size is fixed once frames exist.
std::vector<uint8_t> RiffAviWriter::buildHeader() const {
    const bool hasVideo = !streams_.empty();
    const AVISTREAMINFO video = hasVideo ? streams_[0].info : AVISTREAMINFO{};
    BITMAPINFOHEADER bih{};
    if (hasVideo)
        std::memcpy(&bih, streams_[0].format.data(), std::min(streams_[0].format.size(), sizeof(bih)));
    const uint32_t width = static_cast<uint32_t>(std::abs(bih.biWidth));
    const uint32_t height = static_cast<uint32_t>(std::abs(bih.biHeight));
    const auto suggestedFor = [](const Stream& s) {
        return std::max(uint32_t{s.info.dwSuggestedBufferSize}, s.largestChunk);
    };
    uint32_t suggested = 0;
    uint64_t bytesPerSecond = 0;
    for (const Stream& s : streams_) {
        suggested = std::max(suggested, suggestedFor(s));
        bytesPerSecond += s.sound() ? uint64_t{s.info.dwRate} * s.info.dwSampleSize / s.info.dwScale
                                    : uint64_t{s.largestChunk} * s.info.dwRate / s.info.dwScale;
    }
    const int64_t videoLength = hasVideo ? streams_[0].length : 0;
    const uint64_t firstRiffEnd = segment_ == 0 ? end_ : 0;

    ByteWriter w;
    const size_t riff = w.beginList(fcc("RIFF"), fcc("AVI "));
    const size_t hdrl = w.beginList(fcc("LIST"), fcc("hdrl"));

    const size_t avih = w.beginChunk(fcc("avih"));
    w.u32(hasVideo ? static_cast<uint32_t>(uint64_t{1000000} * video.dwScale / video.dwRate)
                   : 0);                                                           // dwMicroSecPerFrame
    w.u32(static_cast<uint32_t>(std::min<uint64_t>(bytesPerSecond, UINT32_MAX)));  // dwMaxBytesPerSec
    w.u32(0);                                                                      // dwPaddingGranularity
    w.u32(AVIF_HASINDEX | AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE);                  // dwFlags
    w.u32(firstSegmentClosed_ ? firstSegmentSamples_
                              : static_cast<uint32_t>(videoLength));  // dwTotalFrames: the first RIFF's
    w.u32(0);                                                         // dwInitialFrames
    w.u32(static_cast<uint32_t>(streams_.size()));                    // dwStreams
    w.u32(suggested);                                                 // dwSuggestedBufferSize
    w.u32(width);                                                     // dwWidth
    w.u32(height);                                                    // dwHeight
    w.zeros(16);                                                      // dwReserved[4]
    w.endChunk(avih);

    for (const Stream& s : streams_) {
        const AVISTREAMINFO& info = s.info;
        const size_t strl = w.beginList(fcc("LIST"), fcc("strl"));
        const size_t strh = w.beginChunk(fcc("strh"));
        w.u32(info.fccType);
        w.u32(info.fccHandler);
        w.u32(info.dwFlags);
        w.u16(info.wPriority);
        w.u16(info.wLanguage);
        w.u32(info.dwInitialFrames);
        w.u32(info.dwScale);
        w.u32(info.dwRate);
        w.u32(info.dwStart);
        w.u32(static_cast<uint32_t>(s.length));  // dwLength
        w.u32(suggestedFor(s));
        w.u32(info.dwQuality);
        w.u32(info.dwSampleSize);
        w.u16(static_cast<uint16_t>(clampShort(info.rcFrame.left)));  // rcFrame, as 16-bit values
        w.u16(static_cast<uint16_t>(clampShort(info.rcFrame.top)));
        w.u16(static_cast<uint16_t>(clampShort(info.rcFrame.right)));
        w.u16(static_cast<uint16_t>(clampShort(info.rcFrame.bottom)));
        w.endChunk(strh);

        const size_t strf = w.beginChunk(fcc("strf"));
        w.raw(s.format.data(), s.format.size());
        w.endChunk(strf);

        const size_t indx = w.beginChunk(fcc("indx"));
        w.u16(4);  // wLongsPerEntry
        w.u8(0);   // bIndexSubType
        w.u8(AVI_INDEX_OF_INDEXES);
        w.u32(static_cast<uint32_t>(s.superIndex.size()));  // nEntriesInUse
        w.u32(s.chunkId);                                   // dwChunkId
        w.zeros(12);                                        // dwReserved[3]
        for (const SuperEntry& e : s.superIndex) {
            w.u64(e.offset);  // qwOffset
            w.u32(e.size);    // dwSize
            w.u32(e.duration);
        }
        w.zeros(16 * (writerLimits().superIndexEntries - s.superIndex.size()));
        w.endChunk(indx);

        const size_t nameLength = strnlen(info.szName, sizeof(info.szName));
        if (nameLength > 0) {
            const size_t strn = w.beginChunk(fcc("strn"));
            w.raw(info.szName, nameLength);
            w.u8(0);
            w.endChunk(strn);
        }
        w.endChunk(strl);
    }

    const size_t odml = w.beginList(fcc("LIST"), fcc("odml"));
    const size_t dmlh = w.beginChunk(fcc("dmlh"));
    w.u32(static_cast<uint32_t>(videoLength));  // dwTotalFrames: all RIFFs
    w.zeros(kDmlhSize - 4);
    w.endChunk(dmlh);
    w.endChunk(odml);
    w.endChunk(hdrl);

    // movi of the first RIFF: its size covers what is written so far (or, once closed, up to idx1).
    const size_t moviAt = w.size();
    w.u32(fcc("LIST"));
    w.u32(0);
    w.u32(fcc("movi"));
    auto& bytes = w.bytes();
    const auto put32 = [&bytes](size_t at, uint64_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const uint64_t headerEnd = w.size();
    if (segment_ == 0 && !firstSegmentClosed_) {
        const uint64_t fileEnd = std::max<uint64_t>(firstRiffEnd, headerEnd);
        put32(moviAt + 4, fileEnd - moviAt - 8);
        put32(riff, fileEnd - 8);
    } else {
        put32(moviAt + 4, firstMoviSize_);
        put32(riff, firstRiffSize_);
    }
    return std::move(bytes);
}

// Before the first frame the header is rewritten whole (its size may change with the format);
// afterwards only patched in place.
HRESULT RiffAviWriter::writeHeader() {
    if (!headerFixed_) end_ = 0;  // nothing follows the header yet
    std::vector<uint8_t> header = buildHeader();
    if (!headerFixed_) {
        if (::ftruncate(fd_, 0) != 0) return fail(AVIERR_FILEWRITE, errno);
        const HRESULT result = writeAt(0, header.data(), header.size());
        if (result != AVIERR_OK) return result;
        end_ = header.size();
        headerSize_ = header.size();
        moviOffset_ = header.size() - 12;
        return AVIERR_OK;
    }
    return writeAt(0, header.data(), header.size());
}

HRESULT RiffAviWriter::fixHeader() {
    if (headerFixed_) return AVIERR_OK;
    const HRESULT result = writeHeader();
    if (result == AVIERR_OK) headerFixed_ = true;
    return result;
}

HRESULT RiffAviWriter::appendChunk(Stream& stream, const ChunkRows& rows, bool keyFrame) {
    const uint32_t fourcc = stream.chunkId;
    const auto size = static_cast<uint32_t>(rows.bytes());
    const uint64_t chunkBytes = 8 + uint64_t{size} + (size & 1);
    // Room for what closing the segment adds to it: each stream's ix## (their offsets are 32-bit) and,
    // in the first RIFF, idx1.
    const auto indexBytes = [this, &stream] {
        uint64_t bytes = 0, allEntries = 0;
        for (const Stream& s : streams_) {
            const uint64_t count = s.entries.size() + (&s == &stream ? 1 : 0);
            if (count == 0) continue;
            bytes += 2 * (kStdIndexHeader + 8) + 16 * count;
            allEntries += count;
        }
        return bytes + (segment_ == 0 ? 8 + 16 * allEntries : 0);
    };
    const bool anyEntries =
        std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return !s.entries.empty(); });
    if (anyEntries && end_ + chunkBytes + indexBytes() - riffOffset_ > writerLimits().segmentBytes) {
        const HRESULT result = closeSegment();
        if (result != AVIERR_OK) return result;
    }
    // Under a file-size limit (ulimit -f) the chunk must leave room for the indexes that finish the
    // file; refused here, it fails as the write itself would, and the file can still be finished.
    if (end_ + chunkBytes + indexBytes() > fileSizeLimit()) return fail(AVIERR_FILEWRITE, EFBIG);
    // The chunk header, the rows where the caller holds them, and the pad byte: no copy of a frame is
    // made.
    uint8_t header[8];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(fourcc >> (8 * i));
        header[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    static const uint8_t pad = 0;
    parts_.clear();
    parts_.push_back({header, sizeof header});
    if (size > 0 && rows.stride == static_cast<int64_t>(rows.rowBytes)) {
        parts_.push_back({const_cast<uint8_t*>(rows.first), size});
    } else if (size > 0) {
        for (uint32_t i = 0; i < rows.count; ++i)
            parts_.push_back(
                {const_cast<uint8_t*>(rows.first + static_cast<ptrdiff_t>(i) * rows.stride), rows.rowBytes});
    }
    parts_.push_back({const_cast<uint8_t*>(&pad), size & 1});
    const uint64_t offset = end_;
    const HRESULT result = appendParts(parts_);
    if (result != AVIERR_OK) return result;
    stream.entries.push_back({offset, size, keyFrame});
    stream.largestChunk = std::max(stream.largestChunk, size);
    if (stream.sound()) {
        stream.length += size / stream.info.dwSampleSize;
    } else {
        ++stream.length;
        if (size > 0) ++pictures_;
    }
    return AVIERR_OK;
}

HRESULT RiffAviWriter::writeFrame(int64_t position, const void* data, uint32_t size, bool keyFrame) {
    return writeFrameRows(position, {static_cast<const uint8_t*>(data), size, size, size > 0 ? 1u : 0u},
                          keyFrame);
}

HRESULT RiffAviWriter::writeFrameRows(int64_t position, const ChunkRows& rows, bool keyFrame) {
    if (streams_.empty() || fd_ < 0) return failure(AVIERR_BADPARAM);
    Stream& video = streams_[0];
    if (position < 0 || (rows.bytes() > 0 && !rows.first)) return failure(AVIERR_BADPARAM);
    if (rows.count > 1 && (rows.stride < 0 ? -rows.stride : rows.stride) < int64_t{rows.rowBytes})
        return failure(AVIERR_BADPARAM, "The rows of the frame overlap.");
    if (position < video.length) return failure(AVIERR_BADPOSITION);
    if (position - video.length > writerLimits().maxGap)
        return failure(AVIERR_BADPARAM, "The position is too far beyond the last frame written.");
    if (rows.bytes() > UINT32_MAX - 16) return failure(AVIERR_BADPARAM);
    started_ = true;
    HRESULT result = fixHeader();
    if (result != AVIERR_OK) return result;
    // What the file holds before this write: a failed write takes back the empty chunks it added for
    // skipped positions, so the file and its header end with the last picture really written.
    const uint64_t endBefore = end_;
    const size_t entriesBefore = video.entries.size();
    const int64_t samplesBefore = video.length;
    const uint32_t segmentBefore = segment_;
    while (video.length < position) {
        result = appendChunk(video, {}, false);
        if (result != AVIERR_OK) break;
    }
    if (result == AVIERR_OK) result = appendChunk(video, rows, keyFrame);
    // The recording has begun: the file takes its name now, or the write fails and leaves the name to
    // what has it.
    if (result == AVIERR_OK && !placed_) result = takeName();
    if (result != AVIERR_OK) {
        // Keep what was written before the failure playable: its index is small and may still fit.
        const HRESULT code = result;
        std::string text = aviErrorText(code);
        if (segment_ == segmentBefore && video.entries.size() >= entriesBefore) {
            video.entries.resize(entriesBefore);
            video.length = samplesBefore;
            end_ = endBefore;
            video.pendingFrom = std::min(video.pendingFrom, video.entries.size());
            if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
                // Harmless: the header still ends the file at end_.
            }
        }
        refresh();
        return failure(code, std::move(text));
    }
    return refreshIfDue(video, 1);
}

// After a write to stream: the timed refresh, or the header alone before the stream's next chunk (ahead
// of its units) would take it further behind than the limit allows. (The written pages are let go at the
// timed refreshes only: they need the time between two to reach the disk.)
HRESULT RiffAviWriter::refreshIfDue(const Stream& stream, int64_t ahead) {
    if (std::chrono::steady_clock::now() - lastRefresh_ >= writerLimits().refreshInterval) return refresh();
    const int64_t behind = stream.length - stream.refreshedLength + ahead;
    if (behind * int64_t{stream.info.dwScale} * 1000 >
        writerLimits().headerLag.count() * int64_t{stream.info.dwRate})
        return refreshHeader();
    return AVIERR_OK;
}

HRESULT RiffAviWriter::writeSound(uint32_t number, const void* data, uint32_t size) {
    if (fd_ < 0 || number >= streams_.size() || !streams_[number].sound()) return failure(AVIERR_BADPARAM);
    Stream& stream = streams_[number];
    if (size == 0) return AVIERR_OK;
    if (!data || size % stream.info.dwSampleSize != 0 || size > UINT32_MAX - 16)
        return failure(AVIERR_BADSIZE, "Sound is written in whole samples.");
    started_ = true;
    HRESULT result = fixHeader();
    if (result != AVIERR_OK) return result;
    const uint64_t endBefore = end_;
    const size_t entriesBefore = stream.entries.size();
    const int64_t lengthBefore = stream.length;
    const uint32_t segmentBefore = segment_;
    result = appendChunk(stream, {static_cast<const uint8_t*>(data), size, size, 1}, true);
    if (result == AVIERR_OK && !placed_) result = takeName();
    if (result != AVIERR_OK) {
        const HRESULT code = result;
        std::string text = aviErrorText(code);
        if (segment_ == segmentBefore && stream.entries.size() > entriesBefore) {
            stream.entries.resize(entriesBefore);
            stream.length = lengthBefore;
            end_ = endBefore;
            stream.pendingFrom = std::min(stream.pendingFrom, stream.entries.size());
            if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
                // Harmless: the header still ends the file at end_.
            }
        }
        refresh();
        return failure(code, std::move(text));
    }
    return refreshIfDue(stream, 0);
}

// An ix## for entries [from, to) of a stream in the current segment, appended to its movi.
HRESULT RiffAviWriter::writeStandardIndex(const Stream& stream, size_t from, size_t to, SuperEntry& entry) {
    const uint64_t base = moviOffset_ + 8;  // the 'movi' form type
    ByteWriter w;
    const size_t ix = w.beginChunk(stream.indexId);
    w.u16(2);  // wLongsPerEntry
    w.u8(0);   // bIndexSubType
    w.u8(AVI_INDEX_OF_CHUNKS);
    w.u32(static_cast<uint32_t>(to - from));  // nEntriesInUse
    w.u32(stream.chunkId);                    // dwChunkId
    w.u64(base);                              // qwBaseOffset
    w.u32(0);                                 // dwReserved3
    for (size_t i = from; i < to; ++i) {
        const IndexEntry& e = stream.entries[i];
        w.u32(static_cast<uint32_t>(e.offset + 8 - base));  // dwOffset: of the data
        w.u32(e.size | (e.keyFrame ? 0 : kNotKeyFrame));    // dwSize
    }
    w.endChunk(ix);
    entry = {end_, static_cast<uint32_t>(w.size()), stream.duration(from, to), segment_};
    return appendBytes(w.bytes());
}

// Indexes the chunks written since the last ix00. When the super index is about to fill up, the
// segment is closed, which folds its entries into one.
HRESULT RiffAviWriter::indexPending() {
    for (const Stream& s : streams_)
        if (s.pendingFrom < s.entries.size() && s.superIndex.size() + 1 >= writerLimits().superIndexEntries)
            return closeSegment();
    for (Stream& s : streams_) {
        if (s.pendingFrom >= s.entries.size()) continue;
        SuperEntry entry{};
        const HRESULT result = writeStandardIndex(s, s.pendingFrom, s.entries.size(), entry);
        if (result != AVIERR_OK) return result;
        s.superIndex.push_back(entry);
        s.pendingFrom = s.entries.size();
    }
    return AVIERR_OK;
}

HRESULT RiffAviWriter::patchSegmentSizes() {
    if (segment_ == 0) return AVIERR_OK;  // the first RIFF's sizes are in the header
    uint8_t size[4];
    const auto put = [&size](uint64_t v) {
        for (int i = 0; i < 4; ++i) size[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(end_ - riffOffset_ - 8);
    HRESULT result = writeAt(riffOffset_ + 4, size, 4);
    if (result != AVIERR_OK) return result;
    put(end_ - moviOffset_ - 8);
    return writeAt(moviOffset_ + 4, size, 4);
}

HRESULT RiffAviWriter::refresh() {
    if (fd_ < 0 || streams_.empty()) return AVIERR_OK;
    lastRefresh_ = std::chrono::steady_clock::now();
    const HRESULT result = refreshHeader();
    if (result != AVIERR_OK) return result;
    // Start the write-back now rather than at close, so a power cut loses little.
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    releaseWrittenPages();
    return AVIERR_OK;
}

HRESULT RiffAviWriter::refreshHeader() {
    HRESULT result = indexPending();
    if (result != AVIERR_OK) return result;
    // The data and index first, then the sizes and counts that point at them.
    result = patchSegmentSizes();
    if (result != AVIERR_OK) return result;
    result = writeHeader();
    if (result != AVIERR_OK) return result;
    for (Stream& s : streams_) s.refreshedLength = s.length;
    return AVIERR_OK;
}

// Lets go of the cached pages of what was written before the previous refresh, whose write-back started
// then. Only pages already on disk are dropped (the rest stay, and get another chance at the next
// refresh), so nothing is lost and nothing waits. The header and the current segment's sizes stay
// cached: they are patched in place, and a patch into a dropped page would read it from disk first.
void RiffAviWriter::releaseWrittenPages() {
    static const uint64_t page = static_cast<uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 4096L));
    const auto pageStart = [](uint64_t at) { return at / page * page; };
    const auto pageEnd = [](uint64_t at) { return (at + page - 1) / page * page; };
    const uint64_t from = std::max(releaseFrom_, pageEnd(headerSize_));
    const uint64_t to = pageStart(refreshedEnd_);
    const auto release = [this](uint64_t a, uint64_t b) {
        if (b > a)
            ::posix_fadvise(fd_, static_cast<off_t>(a), static_cast<off_t>(b - a), POSIX_FADV_DONTNEED);
    };
    // RIFF size, 'AVIX', LIST size: the fields patchSegmentSizes writes.
    const uint64_t keptFrom = pageStart(riffOffset_), keptTo = pageEnd(riffOffset_ + 20);
    if (segment_ > 0 && keptFrom < to && keptTo > from) {
        release(from, keptFrom);
        release(keptTo, to);
    } else {
        release(from, to);
    }
    // Pages of this refresh's stretch still being written get a second chance at the next one.
    releaseFrom_ = std::max(releasedTo_, from);
    releasedTo_ = to;
    refreshedEnd_ = end_;
}

HRESULT RiffAviWriter::writeLegacyIndex() {
    const uint64_t base = moviOffset_ + 8;
    // Every stream's chunks, in the order they lie in the file.
    std::vector<std::pair<const IndexEntry*, uint32_t>> chunks;
    for (const Stream& s : streams_)
        for (const IndexEntry& e : s.entries) chunks.emplace_back(&e, s.chunkId);
    std::sort(chunks.begin(), chunks.end(),
              [](const auto& a, const auto& b) { return a.first->offset < b.first->offset; });
    ByteWriter w;
    const size_t idx1 = w.beginChunk(fcc("idx1"));
    for (const auto& [entry, chunkId] : chunks) {
        const IndexEntry& e = *entry;
        w.u32(chunkId);                                 // ckid
        w.u32(e.keyFrame ? AVIIF_KEYFRAME : 0);         // dwFlags
        w.u32(static_cast<uint32_t>(e.offset - base));  // dwChunkOffset, from 'movi'
        w.u32(e.size);                                  // dwChunkLength
    }
    w.endChunk(idx1);
    return appendBytes(w.bytes());
}

// Ends the current RIFF: its chunks get one ix00 in place of the ones written on the way, and the
// first RIFF gets its idx1; then an AVIX RIFF begins.
HRESULT RiffAviWriter::closeStreamSegment(Stream& stream) {
    HRESULT result = AVIERR_OK;
    const auto segmentEntries = std::count_if(stream.superIndex.begin(), stream.superIndex.end(),
                                              [this](const SuperEntry& e) { return e.segment == segment_; });
    if (segmentEntries + (stream.pendingFrom < stream.entries.size() ? 1 : 0) > 1) {
        SuperEntry whole{};
        result = writeStandardIndex(stream, 0, stream.entries.size(), whole);
        if (result != AVIERR_OK) return result;
        std::erase_if(stream.superIndex, [this](const SuperEntry& e) { return e.segment == segment_; });
        stream.superIndex.push_back(whole);
        stream.pendingFrom = stream.entries.size();
    } else if (stream.pendingFrom < stream.entries.size()) {
        if (stream.superIndex.size() >= writerLimits().superIndexEntries) return failure(AVIERR_FILETOOLARGE);
        SuperEntry entry{};
        result = writeStandardIndex(stream, stream.pendingFrom, stream.entries.size(), entry);
        if (result != AVIERR_OK) return result;
        stream.superIndex.push_back(entry);
        stream.pendingFrom = stream.entries.size();
    }
    return AVIERR_OK;
}

HRESULT RiffAviWriter::closeSegment() {
    HRESULT result = AVIERR_OK;
    for (Stream& s : streams_) {
        result = closeStreamSegment(s);
        if (result != AVIERR_OK) return result;
    }
    if (segment_ == 0) {
        firstMoviSize_ = static_cast<uint32_t>(end_ - moviOffset_ - 8);
        result = writeLegacyIndex();
        if (result != AVIERR_OK) return result;
        firstRiffSize_ = static_cast<uint32_t>(end_ - 8);
        firstSegmentSamples_ = static_cast<uint32_t>(streams_[0].entries.size());
        firstSegmentClosed_ = true;
    } else {
        result = patchSegmentSizes();
        if (result != AVIERR_OK) return result;
    }
    result = writeHeader();
    if (result != AVIERR_OK) return result;
    return finished_ ? AVIERR_OK : openSegment();
}

HRESULT RiffAviWriter::openSegment() {
    ByteWriter w;
    w.u32(fcc("RIFF"));
    w.u32(4 + 12);  // 'AVIX' and the empty movi LIST
    w.u32(fcc("AVIX"));
    w.u32(fcc("LIST"));
    w.u32(4);
    w.u32(fcc("movi"));
    const uint64_t at = end_;
    const HRESULT result = appendBytes(w.bytes());
    if (result != AVIERR_OK) return result;
    ++segment_;
    riffOffset_ = at;
    moviOffset_ = at + 12;
    for (Stream& s : streams_) {
        s.entries.clear();
        s.pendingFrom = 0;
    }
    return AVIERR_OK;
}

HRESULT RiffAviWriter::finish() {
    if (finished_ || fd_ < 0) return finishResult_;
    finished_ = true;
    if (!placed_ && !started_) {
        // Never begun (a start that failed, or a stop before the first frame): nothing is left behind.
        ::close(std::exchange(fd_, -1));
        removeHiddenFile();
        return finishResult_ = AVIERR_OK;
    }
    HRESULT result = AVIERR_OK;
    if (!streams_.empty()) {
        result = fixHeader();
        if (result == AVIERR_OK) result = closeSegment();
        // Without room for the final index (a full disk) the file cannot be finished; its header and
        // sizes, patched in place, still count exactly the chunks it holds.
        if (result != AVIERR_OK) {
            const std::string reason = aviErrorText(result);
            patchSegmentSizes();
            writeHeader();
            failure(result, reason);
        }
    }
    if (result == AVIERR_OK) result = writeHeader();
    if (::fdatasync(fd_) != 0 && result == AVIERR_OK && errno != EINVAL)
        result = fail(AVIERR_FILEWRITE, errno);
    if (::close(fd_) != 0 && result == AVIERR_OK) result = fail(AVIERR_FILEWRITE, errno);
    fd_ = -1;
    // Begun without a chunk: the finished file, with no frames, takes its name as a recording does; one
    // that could not be finished does not replace anything.
    if (!placed_ && result == AVIERR_OK) result = takeName();
    removeHiddenFile();
    finishResult_ = result;
    return result;
}

}  // namespace avifile
