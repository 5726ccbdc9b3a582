// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/AviErrors.h"

#include <cerrno>
#include <cstring>

namespace avifile {
namespace {

// Keeps the latest failure of each thread and turns result codes into text. failure() overwrites
// the record and hands the code back, so a caller can record and return in one statement;
// aviErrorText reads the record later and falls back on the fixed sentences. Success does not
// clear the record, so a detail stays readable until the next failure on the same thread.
struct LastFailure {
    HRESULT code = AVIERR_OK;
    std::string detail;
};
// One record per thread: the detail of a call that failed on a worker can be read only on that
// worker.
thread_local LastFailure lastFailure;

const char* fixedText(HRESULT code) {
    switch (code) {
        case AVIERR_OK:
            return "The operation completed successfully.";
        case AVIERR_BADPARAM:
            return "A parameter of the video-file call is invalid.";
        case AVIERR_UNSUPPORTED:
            return "The video-file library does not support this operation.";
        case AVIERR_PATHNOTFOUND:
            return "The folder of the file does not exist.";
        case AVIERR_ACCESSDENIED:
            return "Access denied: the file or its folder may not be written.";
        case AVIERR_ISDIRECTORY:
            return "The name is that of a folder, not a file.";
        case AVIERR_CANTCREATE:
            return "The file could not be created.";
        case AVIERR_DISKFULL:
            return "There is not enough space on the disk.";
        case AVIERR_FILEWRITE:
            return "The file could not be written.";
        case AVIERR_NOCOMPRESSOR:
            return "The chosen video compressor is not available.";
        case AVIERR_BADFORMAT:
            return "The video compressor does not accept this frame format.";
        case AVIERR_NOFORMAT:
            return "The stream has no format yet.";
        case AVIERR_FORMATFIXED:
            return "The format cannot change once frames are written.";
        case AVIERR_BADPOSITION:
            return "A frame is already written at or after this position.";
        case AVIERR_BADSIZE:
            return "The frame is smaller than its format says.";
        case AVIERR_COMPRESSOR:
            return "The video compressor failed on a frame.";
        case AVIERR_FILETOOLARGE:
            return "The file has reached the largest size its index can hold.";
        case AVIERR_MEMORY:
            return "Not enough memory.";
        case AVIERR_FILEINUSE:
            return "The file is being recorded by another Vistrel.";
        case AVIERR_FILEEXISTS:
            return "A file of that name exists; it is left as it is.";
        case AVIERR_NOTAFILE:
            return "The name is not that of a regular file; it is left as it is.";
        default:
            return "Unknown video-file error.";
    }
}

}  // namespace

// A call without detail stores an empty string, which wipes the older reason; otherwise a second
// AVIERR_BADPARAM would be explained by the first one's text.
HRESULT failure(HRESULT code, std::string detail) {
    lastFailure.code = code;
    lastFailure.detail = std::move(detail);
    return code;
}

// Only translates and leaves the record alone. An errno not listed gives the caller's own choice:
// EIO with AVIERR_FILEWRITE gives -108.
HRESULT codeForErrno(int error, HRESULT otherwise) {
    switch (error) {
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            return AVIERR_DISKFULL;
        case ENOENT:
        case ENOTDIR:
            return AVIERR_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return AVIERR_ACCESSDENIED;
        case EISDIR:
            return AVIERR_ISDIRECTORY;
        case EEXIST:
            return AVIERR_FILEEXISTS;
        case ENOMEM:
            return AVIERR_MEMORY;
        default:
            return otherwise;
    }
}

}  // namespace avifile

std::string aviErrorText(HRESULT code) {
    using avifile::lastFailure;
    // The detail belongs to one code only: after a failure with -109 and a detail, asking for -109
    // gives that detail, while asking for -101 gives the fixed sentence.
    if (code != AVIERR_OK && code == lastFailure.code && !lastFailure.detail.empty())
        return lastFailure.detail;
    return avifile::fixedText(code);
}
