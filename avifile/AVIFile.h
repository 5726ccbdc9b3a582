// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The video-file library: AVI files with one video stream, written through compressors, and PCM sound
// streams beside it (AVIFileCreateStream with streamtypeAUDIO, after the video stream; AVIStreamWrite
// appends whole samples, start being the stream's length so far or -1).
// Calls return 0 on success and a nonzero code on failure (aviErrorText gives its text).
// Files and streams are reference-counted; a file is completed on disk when its last reference goes.
// The compressor dialog (AVISaveOptions) is apart, in CompressorDialog.h, so this library needs no Qt.

#include <cstdint>
#include <string>

using HRESULT = int32_t;
constexpr HRESULT AVIERR_OK = 0;
// Failures: each has its own code and text (aviErrorText).
constexpr HRESULT AVIERR_BADPARAM = -101;      // a null or out-of-range argument
constexpr HRESULT AVIERR_UNSUPPORTED = -102;   // e.g. opening for reading, a second stream
constexpr HRESULT AVIERR_PATHNOTFOUND = -103;  // the folder does not exist
constexpr HRESULT AVIERR_ACCESSDENIED = -104;  // the folder or file may not be written
constexpr HRESULT AVIERR_ISDIRECTORY = -105;   // the name is a folder
constexpr HRESULT AVIERR_CANTCREATE = -106;    // any other reason the file cannot be made
constexpr HRESULT AVIERR_DISKFULL = -107;      // no space left, or the file-size limit reached
constexpr HRESULT AVIERR_FILEWRITE = -108;     // any other write failure
constexpr HRESULT AVIERR_NOCOMPRESSOR = -109;  // the chosen compressor is not available
constexpr HRESULT AVIERR_BADFORMAT = -110;     // the compressor does not take this frame format
constexpr HRESULT AVIERR_NOFORMAT = -111;      // a write before the format was set
constexpr HRESULT AVIERR_FORMATFIXED = -112;   // a format change after frames were written
constexpr HRESULT AVIERR_BADPOSITION = -113;   // a write at or before the last written position
constexpr HRESULT AVIERR_BADSIZE = -114;       // a frame shorter than its format says
constexpr HRESULT AVIERR_COMPRESSOR = -115;    // the compressor failed on a frame
constexpr HRESULT AVIERR_FILETOOLARGE = -116;  // the file's index has no room left
constexpr HRESULT AVIERR_MEMORY = -117;
constexpr HRESULT AVIERR_FILEINUSE = -118;   // another recorder holds the file open
constexpr HRESULT AVIERR_FILEEXISTS = -119;  // the name is taken and was not to be replaced
constexpr HRESULT AVIERR_NOTAFILE = -120;    // the name is a pipe, a device or a socket

constexpr uint32_t OF_WRITE = 0x0001;
constexpr uint32_t OF_CREATE = 0x1000;
// With OF_CREATE: an existing name is replaced (the name itself: a link is replaced, never followed);
// without it a name that is taken is refused with AVIERR_FILEEXISTS.
constexpr uint32_t OF_REPLACE = 0x10000;
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

constexpr uint32_t makeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t streamtypeVIDEO = makeFourCC('v', 'i', 'd', 's');
constexpr uint32_t streamtypeAUDIO = makeFourCC('a', 'u', 'd', 's');

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: bottom row first
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Bytes of one bitmap row of width pixels at bitCount bits each: rows fill whole 32-bit words.
constexpr int64_t dibRowSize(uint16_t bitCount, int32_t width) {
    return ((int64_t{bitCount} * width + 31) & ~int64_t{31}) / 8;
}
// Bytes of the whole picture header describes, rows stored either way up.
constexpr int64_t dibImageSize(const BITMAPINFOHEADER& header) {
    const int64_t height = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
    return dibRowSize(header.biBitCount, header.biWidth) * height;
}

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The format of a sound stream (strf); PCM only here, with no extra bytes after it (cbSize 0).
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;  // bytes of one sample of every channel
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
static_assert(sizeof(WAVEFORMATEX) == 18);

struct AVIRect {
    int32_t left, top, right, bottom;
};

struct AVISTREAMINFO {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    AVIRect rcFrame;
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char szName[64];
};
static_assert(sizeof(AVISTREAMINFO) == 140);
#pragma pack(pop)

constexpr uint32_t AVICOMPRESSF_KEYFRAMES = 0x4;  // dwKeyFrameEvery is set
constexpr uint32_t AVICOMPRESSF_VALID = 0x8;      // the record was filled by the dialog

// Filled by the compressor dialog; handed whole to AVIMakeCompressedStream.
struct AVICOMPRESSOPTIONS {
    uint32_t fccType;
    uint32_t fccHandler;       // the chosen compressor's four-character code
    uint32_t dwKeyFrameEvery;  // 0: the compressor's default
    uint32_t dwQuality;        // 0 to 10000; 0: the compressor's default
    uint32_t dwBytesPerSecond;
    uint32_t dwFlags;
    void* lpFormat;
    uint32_t cbFormat;
    void* lpParms;
    uint32_t cbParms;
    uint32_t dwInterleaveEvery;
};

struct AviFile;
struct AviStream;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;

// AVIFileOpen makes the file under a hidden name beside fileName and gives it that name when its first
// chunk is written (or, a frame given but no chunk out yet, when it is completed). Until then fileName
// is left as it was, and a file released before is removed: a recording whose start fails changes
// nothing on disk.
void AVIFileInit();
void AVIFileExit();  // does nothing when AVIFileInit never ran

HRESULT AVIFileOpen(PAVIFILE* file, const char* fileName, uint32_t mode, void* handler);
HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info);
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                void* handler);
HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void* format, int32_t formatSize);
HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void* buffer,
                       int32_t bufferSize, uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten);
// Each drops one reference; null is ignored. The last reference of a compressing stream hands on what is
// still inside its compressor (AVIStreamEnd), the last of a file completes it (AVIFileFinish): a failure
// of either is the result, so a file left incomplete is never reported as released well.
HRESULT AVIStreamRelease(PAVISTREAM stream);
HRESULT AVIFileRelease(PAVIFILE file);

// Calls of this library beyond the Video for Windows set, for a recorder that writes from a worker and
// must know how its file ended. Not thread-safe: one caller at a time per file.

// One frame of the stream's format whose rows are given top row first, stride bytes apart (negative for
// rows stored bottom-up). A compressing stream's compressor reads them where they are, with no copy;
// a stream that stores frames as they come (Full Frames) writes them into the file from where they
// are, in the order of its format (bottom row first for a positive height).
HRESULT AVIStreamWriteRows(PAVISTREAM stream, int32_t start, const void* topRow, int64_t stride,
                           uint32_t flags);
// Whether the stream takes a picture equal to the last one given without its pixels
// (AVIStreamWriteSame), once a frame has been compressed: a compressing stream whose compressor makes
// every frame a key frame, or one whose compressor kept that picture in its own pixel format.
bool AVIStreamCanWriteSame(PAVISTREAM stream);
// The frame given last, again at start. A key-frame-only compressor's chunk is stored once more with no
// compressing (when that chunk is still inside the compressor, the copy follows it into the file);
// another compressor compresses the picture it kept, without converting it again. AVIERR_UNSUPPORTED
// where AVIStreamCanWriteSame says no.
HRESULT AVIStreamWriteSame(PAVISTREAM stream, int32_t start);
// Hands every chunk still inside a compressing stream's compressor to the file; the result of those
// writes. Nothing more is written through the stream afterwards; a repeat gives the first call's result.
HRESULT AVIStreamEnd(PAVISTREAM stream);
// Completes the file now (final index, sizes) and says whether that succeeded; a repeat, or the last
// release, writes nothing more and gives the same result.
HRESULT AVIFileFinish(PAVIFILE file);
// The frames with a picture that are in the file (positions kept empty not counted).
int64_t AVIFilePictures(PAVIFILE file);
// Whether the file has its name yet: false for one whose recording never began (nothing was left on
// disk, and what had the name keeps it).
bool AVIFileInPlace(PAVIFILE file);

// The text for a result code of these calls. When code is that of the most recent failure on this
// thread and that failure knew more (the compressor's reason for refusing a format, the system's
// reason a file could not be made), the text says so.
std::string aviErrorText(HRESULT code);
