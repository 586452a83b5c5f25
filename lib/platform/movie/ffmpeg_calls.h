// The FFmpeg functions the movie streams and the compressed-sound conversion call, opened on first
// use. Included inside no namespace; the stand-ins live in namespace plat and hide the globals.
#pragma once
#include <initializer_list>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/kernel/lazy_library.h"

namespace plat {

// True when all five libraries open.
inline bool FFmpegAvailable()
{
    // Every one of the five libraries has to open, not just the one a caller needs, because the
    // movie code calls into all of them. The loop stops at the first library that fails to open.
    for (const char* soname : {TARVO_SONAME_AVUTIL, TARVO_SONAME_AVCODEC, TARVO_SONAME_AVFORMAT, TARVO_SONAME_SWSCALE,
                               TARVO_SONAME_SWRESAMPLE})
        if (!LazyLibraryAvailable(soname)) return false;
    return true;
}

// The short macros only pick the library each lazily opened function comes from. The functions
// from the scaling and resampling libraries are written out in full further down.
#define TARVO_AVUTIL(name) TARVO_LAZY_FUNCTION(TARVO_SONAME_AVUTIL, name)
#define TARVO_AVCODEC(name) TARVO_LAZY_FUNCTION(TARVO_SONAME_AVCODEC, name)
#define TARVO_AVFORMAT(name) TARVO_LAZY_FUNCTION(TARVO_SONAME_AVFORMAT, name)
TARVO_AVUTIL(av_channel_layout_default)
TARVO_AVUTIL(av_dict_free)
TARVO_AVUTIL(av_dict_set)
TARVO_AVUTIL(av_frame_alloc)
TARVO_AVUTIL(av_frame_free)
TARVO_AVUTIL(av_frame_move_ref)
TARVO_AVUTIL(av_frame_unref)
TARVO_AVUTIL(av_free)
TARVO_AVUTIL(av_freep)
TARVO_AVUTIL(av_image_alloc)
TARVO_AVUTIL(av_log_set_level)
TARVO_AVUTIL(av_malloc)
TARVO_AVUTIL(av_mallocz)
TARVO_AVCODEC(av_packet_alloc)
TARVO_AVCODEC(av_packet_free)
TARVO_AVCODEC(av_packet_unref)
TARVO_AVCODEC(avcodec_alloc_context3)
TARVO_AVCODEC(avcodec_find_decoder)
TARVO_AVCODEC(avcodec_flush_buffers)
TARVO_AVCODEC(avcodec_free_context)
TARVO_AVCODEC(avcodec_open2)
TARVO_AVCODEC(avcodec_parameters_to_context)
TARVO_AVCODEC(avcodec_receive_frame)
TARVO_AVCODEC(avcodec_send_packet)
TARVO_AVFORMAT(av_find_best_stream)
TARVO_AVFORMAT(av_read_frame)
TARVO_AVFORMAT(av_seek_frame)
TARVO_AVFORMAT(avformat_alloc_context)
TARVO_AVFORMAT(avformat_close_input)
TARVO_AVFORMAT(avformat_find_stream_info)
TARVO_AVFORMAT(avformat_open_input)
TARVO_AVFORMAT(avio_alloc_context)
TARVO_AVFORMAT(avio_context_free)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWSCALE, sws_freeContext)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWSCALE, sws_getCachedContext)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWSCALE, sws_scale)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWRESAMPLE, swr_alloc_set_opts2)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWRESAMPLE, swr_convert)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWRESAMPLE, swr_free)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWRESAMPLE, swr_get_out_samples)
TARVO_LAZY_FUNCTION(TARVO_SONAME_SWRESAMPLE, swr_init)
#undef TARVO_AVUTIL
#undef TARVO_AVCODEC
#undef TARVO_AVFORMAT

}  // namespace plat
