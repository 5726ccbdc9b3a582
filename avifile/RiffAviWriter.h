// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The RIFF AVI container for one video stream, with the OpenDML (AVI 2.0) index so files beyond 4 GiB
// stay whole. Layout:
//
//   RIFF 'AVI '  LIST 'hdrl' (avih, LIST 'strl' (strh, strf, indx, [strn]), LIST 'odml' (dmlh))
//                LIST 'movi' (00dc ... ix00 ...)  idx1
//   RIFF 'AVIX'  LIST 'movi' (00dc ... ix00 ...)          (as many as needed)
//
// The header has a fixed size once the first chunk is written; its counts, the RIFF and LIST sizes and
// the super index (indx) are patched in place. Once a second, and before the chunks it does not count
// span more than half a second of the stream, the frames written since the last refresh get a standard
// index chunk (ix00) and the header is brought up to date, so a file cut short by a crash plays up to
// its last refresh. Frames are written once and never read back: what has reached
// the disk leaves the page cache at the next refreshes, so a long recording does not push other files
// out of it. Not thread-safe: one caller at a time.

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

    // The one video stream. Until a format is set, the format is derived from info (32-bit RGB of the
    // frame rectangle's size), so even a file with no format opens as a video stream with no frames.
    HRESULT addVideoStream(const AVISTREAMINFO& info);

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
    int64_t lastPosition() const { return samples_ - 1; }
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
        uint64_t offset;  // of the ix00 chunk header
        uint32_t size;    // of the whole ix00 chunk
        uint32_t duration;
        uint32_t segment;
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
    HRESULT appendChunk(uint32_t fourcc, const ChunkRows& rows, bool keyFrame);
    HRESULT appendBytes(const std::vector<uint8_t>& bytes);
    HRESULT appendParts(std::vector<::iovec>& parts);
    HRESULT writeAt(uint64_t offset, const void* data, size_t size);
    HRESULT writeStandardIndex(size_t from, size_t to, SuperEntry& entry);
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

    bool hasStream_ = false;
    AVISTREAMINFO info_{};
    std::vector<uint8_t> format_;
    bool headerFixed_ = false;
    size_t headerSize_ = 0;

    uint32_t segment_ = 0;             // 0: the 'AVI ' RIFF, then each 'AVIX'
    uint64_t riffOffset_ = 0;          // 'RIFF' of the current segment
    uint64_t moviOffset_ = 0;          // 'LIST' of the current segment's movi
    std::vector<IndexEntry> entries_;  // the current segment's chunks
    size_t pendingFrom_ = 0;           // entries_ not yet in an ix00
    std::vector<SuperEntry> superIndex_;
    uint32_t firstSegmentSamples_ = 0;
    uint32_t firstMoviSize_ = 0;  // final sizes of the first RIFF once it is closed
    uint32_t firstRiffSize_ = 0;
    bool firstSegmentClosed_ = false;

    int64_t samples_ = 0;  // positions 0 .. samples_ - 1 are in the file
    int64_t pictures_ = 0;
    uint32_t largestChunk_ = 0;
    std::chrono::steady_clock::time_point lastRefresh_;
    uint64_t releaseFrom_ = 0;      // where the next release of written pages starts
    uint64_t releasedTo_ = 0;       // where the last one ended
    uint64_t refreshedEnd_ = 0;     // the file's end at the previous refresh
    int64_t refreshedSamples_ = 0;  // the positions the header on disk counts
    bool finished_ = false;
    HRESULT finishResult_ = AVIERR_OK;

    Placement placement_;
    bool placed_ = false;
    bool started_ = false;
};

}  // namespace avifile
