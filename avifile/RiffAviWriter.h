// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The RIFF AVI container for one video stream and, beside it, any number of PCM sound streams, with the
// OpenDML (AVI 2.0) index so files beyond 4 GiB stay whole. Layout:
//
//   RIFF 'AVI '  LIST 'hdrl' (avih, LIST 'strl' (strh, strf, indx, [strn]) for each stream, LIST 'odml'
//   (dmlh))
//                LIST 'movi' (00dc ... 01wb ... ix00 ix01 ...)  idx1
//   RIFF 'AVIX'  LIST 'movi' (00dc ... 01wb ... ix00 ix01 ...)          (as many as needed)
//
// Stream n has chunks 'nndc' (pictures) or 'nnwb' (sound), its own super index (indx) and its own
// standard index chunks ('ixnn'). Chunks land in the file in the order they are written: the caller
// interleaves sound with the pictures of the same time. The header has a fixed size once the first chunk
// is written; its counts, the RIFF and LIST sizes and the super indexes are patched in place. Once a
// second, and before the chunks it does not count span more than half a second of a stream, the chunks
// written since the last refresh get their standard index chunks and the header is brought up to date,
// so a file cut short by a crash plays up to its last refresh, sound and pictures alike. A file with the
// video stream alone is laid out as it was before sound streams existed. Chunks are written once and
// never read back: what has reached the disk leaves the page cache at the next refreshes, so a long
// recording does not push other files out of it. Not thread-safe: one caller at a time.

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avifile/AVIFile.h"

namespace avifile {

// One frame's data as rows that need not lie next to each other: count rows of rowBytes each, the first
// at first and each next one stride bytes on (negative to walk back through memory). The chunk holds
// them in this order, with nothing between them.
struct ChunkRows {
    const uint8_t* first = nullptr;
    int64_t stride = 0;
    uint32_t rowBytes = 0;
    uint32_t count = 0;
    uint64_t bytes() const { return uint64_t{rowBytes} * count; }
};

// Process-wide limits; tests shrink them to reach segment changes and full indexes quickly.
struct WriterLimits {
    uint64_t segmentBytes = uint64_t{1} << 30;  // a RIFF segment is closed before it grows past this
    std::chrono::milliseconds refreshInterval{1000};
    // The most of the stream's time a reader that trusts the header may miss of what is in the file, as
    // after a kill: the header is refreshed before the chunks it does not count span more.
    std::chrono::milliseconds headerLag{500};
    uint32_t superIndexEntries = 4096;  // room reserved in indx; a segment is closed before it fills
    int64_t maxGap = int64_t{1} << 24;  // positions a single write may skip (about six days at 30 fps)
};
WriterLimits& writerLimits();

// What create does when the name is taken.
enum class ExistingName {
    Refuse,   // AVIERR_FILEEXISTS, whatever is there (a link too, even one that leads nowhere)
    Replace,  // the name itself gets the recording: a file is replaced whole, a link replaced, not followed
};

class RiffAviWriter {
  public:
    // The file is written under a hidden name of its own made beside path (same folder, O_EXCL) and takes
    // path's name (rename) when its first chunk is written, or at finish when a frame was given but none
    // came out (markStarted). Until then path is left as it was, and a writer that goes without that
    // removes its file: a start that fails changes nothing. The last part of path is never followed and
    // nothing is opened that could block: a folder, pipe, device or socket there is refused with its
    // reason. With Refuse a name taken by then fails the write that would have put the file there.
    // The file stays locked (flock, advisory) until it is finished, so that another writer, in this
    // process or another, is refused with AVIERR_FILEINUSE and leaves the file as it is.
    static HRESULT create(const std::string& path, std::unique_ptr<RiffAviWriter>& writer,
                          ExistingName existing = ExistingName::Refuse);
    ~RiffAviWriter();  // finishes the file if finish() was not called
    RiffAviWriter(const RiffAviWriter&) = delete;
    RiffAviWriter& operator=(const RiffAviWriter&) = delete;

    // The one video stream, stream 0. Until a format is set, the format is derived from info (32-bit RGB
    // of the frame rectangle's size), so even a file with no format opens as a video stream with no frames.
    HRESULT addVideoStream(const AVISTREAMINFO& info);
    // A PCM sound stream after the video stream, before the first chunk; its number is put in stream.
    // info gives the name, language and suggested buffer; rate, scale and sample size follow format.
    HRESULT addSoundStream(const AVISTREAMINFO& info, const WAVEFORMATEX& format, uint32_t& stream);
    // Replaces a sound stream's format; allowed until the first chunk is written.
    HRESULT setSoundFormat(uint32_t stream, const WAVEFORMATEX& format);
    // One chunk of whole samples (size a multiple of the block) at the end of the sound stream. Sound has
    // no gaps: silence is written as samples.
    HRESULT writeSound(uint32_t stream, const void* data, uint32_t size);
    // Samples (of every channel) in a sound stream so far.
    int64_t soundSamples(uint32_t stream) const;
    // Bytes of one sample of a sound stream (0 for another stream).
    uint32_t soundBlock(uint32_t stream) const;
    size_t streamCount() const { return streams_.size(); }

    // The stream format (strf: a BITMAPINFOHEADER and what follows it) and the handler code in strh.
    // Allowed until the first frame is written.
    HRESULT setFormat(const void* format, size_t size, uint32_t handler);
    bool formatFixed() const { return headerFixed_; }

    // One chunk at position; positions skipped since the last one are kept as empty chunks, so every
    // frame keeps its time. A position at or before the last written one is refused and changes nothing.
    HRESULT writeFrame(int64_t position, const void* data, uint32_t size, bool keyFrame);
    // The same for a frame whose rows are gathered from where they lie, with no copy made of them.
    HRESULT writeFrameRows(int64_t position, const ChunkRows& rows, bool keyFrame);
    // A frame was given for this file (to a compressor that may not have handed out a chunk yet): the
    // recording has started, so at finish the file takes its name even with no chunk in it.
    void markStarted() { started_ = true; }
    // Whether the file has taken its name.
    bool placed() const { return placed_; }
    int64_t lastPosition() const { return streams_.empty() ? -1 : streams_[0].length - 1; }
    // Chunks with a picture in the file (the empty ones that keep skipped positions not counted).
    int64_t pictures() const { return pictures_; }

    // Brings the header and index on disk up to date with everything written.
    HRESULT refresh();
    // Completes the file (final index, legacy idx1, sizes) and closes it. Safe to repeat: a repeat
    // gives the first call's result.
    HRESULT finish();

  private:
    struct IndexEntry {
        uint64_t offset;  // of the chunk header
        uint32_t size;    // of the data
        bool keyFrame;
    };
    struct SuperEntry {
        uint64_t offset;  // of the ix## chunk header
        uint32_t size;    // of the whole ix## chunk
        uint32_t duration;
        uint32_t segment;
    };
    struct Stream {
        AVISTREAMINFO info{};
        std::vector<uint8_t> format;
        uint32_t chunkId = 0;             // '00dc', '01wb', ...
        uint32_t indexId = 0;             // 'ix00', 'ix01', ...
        std::vector<IndexEntry> entries;  // the current segment's chunks
        size_t pendingFrom = 0;           // entries not yet in an ix##
        std::vector<SuperEntry> superIndex;
        int64_t length = 0;  // pictures: positions 0 .. length - 1; sound: samples
        uint32_t largestChunk = 0;
        int64_t refreshedLength = 0;  // what the header on disk counts
        bool sound() const { return info.fccType == streamtypeAUDIO; }
        // The stream's time in entries [from, to): positions, or samples.
        uint32_t duration(size_t from, size_t to) const;
    };

    // A descriptor closed with its owner.
    class Descriptor {
      public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        ~Descriptor() { reset(); }
        Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
        Descriptor& operator=(Descriptor&& other) noexcept;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return fd_; }
        int release();
        void reset();

      private:
        int fd_;
    };
    // Where the file is until it takes its name.
    struct Placement {
        Descriptor folder;        // the name's folder, as it was when the file was made
        std::string name;         // the last part of the path
        std::string hiddenName;   // the file's own name in the folder until it takes name
        bool replace = false;     // whether name may be replaced; else it must still be free
        Descriptor replacedFile;  // the file name led to, locked so no other writer takes it meanwhile
        mode_t mode = 0;          // its permissions, which the new file takes
    };

    RiffAviWriter(int fd, Placement placement);
    HRESULT takeName();
    void removeHiddenFile();

    std::vector<uint8_t> buildHeader() const;
    HRESULT writeHeader();
    HRESULT fixHeader();
    HRESULT appendChunk(Stream& stream, const ChunkRows& rows, bool keyFrame);
    HRESULT appendBytes(const std::vector<uint8_t>& bytes);
    HRESULT appendParts(std::vector<::iovec>& parts);
    HRESULT writeAt(uint64_t offset, const void* data, size_t size);
    HRESULT writeStandardIndex(const Stream& stream, size_t from, size_t to, SuperEntry& entry);
    HRESULT closeStreamSegment(Stream& stream);
    HRESULT refreshIfDue(const Stream& stream, int64_t ahead);
    HRESULT indexPending();
    HRESULT closeSegment();
    HRESULT openSegment();
    HRESULT patchSegmentSizes();
    HRESULT writeLegacyIndex();
    HRESULT refreshHeader();
    HRESULT fail(HRESULT code, int error);
    void releaseWrittenPages();

    int fd_ = -1;
    uint64_t end_ = 0;            // the file's length as written
    std::vector<::iovec> parts_;  // one chunk's pieces, kept so a frame of rows allocates nothing

    std::vector<Stream> streams_;  // the video stream first
    bool headerFixed_ = false;
    size_t headerSize_ = 0;

    uint32_t segment_ = 0;              // 0: the 'AVI ' RIFF, then each 'AVIX'
    uint64_t riffOffset_ = 0;           // 'RIFF' of the current segment
    uint64_t moviOffset_ = 0;           // 'LIST' of the current segment's movi
    uint32_t firstSegmentSamples_ = 0;  // pictures' positions in the first RIFF, once it is closed
    uint32_t firstMoviSize_ = 0;        // final sizes of the first RIFF once it is closed
    uint32_t firstRiffSize_ = 0;
    bool firstSegmentClosed_ = false;

    int64_t pictures_ = 0;
    std::chrono::steady_clock::time_point lastRefresh_;
    uint64_t releaseFrom_ = 0;   // where the next release of written pages starts
    uint64_t releasedTo_ = 0;    // where the last one ended
    uint64_t refreshedEnd_ = 0;  // the file's end at the previous refresh
    bool finished_ = false;
    HRESULT finishResult_ = AVIERR_OK;

    Placement placement_;
    bool placed_ = false;
    bool started_ = false;
};

}  // namespace avifile
