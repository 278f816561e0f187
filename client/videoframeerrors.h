/*
 * Gives each frame failure its own exception type, told apart by the message array passed to the
 * template.
 */
#pragma once
// Errors of the frame byte forms and frame records.
#include "misc/base/halvik_exceptions.h"

namespace videoframe_errors {
// A string literal cannot be a template argument, but a named array can. Being inline, it has one
// address program-wide, so the exception type is the same everywhere.
inline constexpr char VideoFrameBadAllocation[] = "Out of memory. Can't allocate memory for VideoFrame size";
inline constexpr char VideoFrameNoDataInSocketRead[] = "No data in socket read";
inline constexpr char VideoFrameBadSubtitlesLen[] = "VideoFrame bad subtitles len";
}  // namespace videoframe_errors

using VideoFrameBadAllocationException = BasicException<videoframe_errors::VideoFrameBadAllocation>;
using VideoFrameNoDataInSocketReadException = BasicException<videoframe_errors::VideoFrameNoDataInSocketRead>;
using VideoFrameBadSubtitlesLenException = BasicException<videoframe_errors::VideoFrameBadSubtitlesLen>;
