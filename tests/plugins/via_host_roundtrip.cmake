# Wavelet clips from the codec's own encoder, decoded through the codec-pack host and the wavelet
# plug-in (codec_probe --via-host): the pictures must keep the codec's own PSNR floor against the
# source, as ffmpeg measures it, and equal byte for byte what the library decodes when called
# directly (wavelet_codec decode).
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message("ffmpeg not found: skipped")
  cmake_language(EXIT 77)
endif()

string(RANDOM LENGTH 8 _run)
set(WORK "${WORK}/${_run}")
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(LAST_STDOUT "${out}" PARENT_SCOPE)
  set(LAST_STDERR "${err}" PARENT_SCOPE)
endfunction()

# Size, levels the plug-in opens such a stream with, chroma, ffmpeg's pixel format.
foreach(row "720;576;5;420;yuv420p" "1280;720;6;422;yuv422p")
  list(GET row 0 W)
  list(GET row 1 H)
  list(GET row 2 LEVELS)
  list(GET row 3 CHROMA)
  list(GET row 4 FORMAT)
  set(base ${WORK}/${W}x${H})
  run(${FFMPEG} -loglevel error -y -f lavfi -i testsrc=size=${W}x${H}:rate=25 -t 2
      -pix_fmt ${FORMAT} -f rawvideo ${base}.src.yuv)
  run(${TOOL} encode -s ${W}x${H} -l ${LEVELS} -c ${CHROMA} -q 8 -t 32 -k 25 ${base}.src.yuv ${base}.wlt)
  run(${PROBE} ${base}.wlt --via-host "Dovetail 3.5" --yuv ${base}.host.yuv)
  if(NOT LAST_STDERR MATCHES "50 frames, 50 pictures, 0 without picture")
    message(FATAL_ERROR "${W}x${H} via the host: ${LAST_STDERR}")
  endif()
  run(${TOOL} decode ${base}.wlt ${base}.direct.yuv)
  file(SHA256 ${base}.host.yuv a)
  file(SHA256 ${base}.direct.yuv b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${W}x${H}: the plug-in's pictures differ from the library's own")
  endif()
  run(${FFMPEG} -hide_banner -f rawvideo -pix_fmt ${FORMAT} -s ${W}x${H} -i ${base}.host.yuv
      -f rawvideo -pix_fmt ${FORMAT} -s ${W}x${H} -i ${base}.src.yuv -lavfi psnr -f null -)
  string(REGEX MATCH "average:([0-9.]+)" _ "${LAST_STDERR}")
  set(psnr ${CMAKE_MATCH_1})
  string(REGEX MATCH "min:([0-9.]+)" _ "${LAST_STDERR}")
  set(psnr_min ${CMAKE_MATCH_1})
  message("${W}x${H} ${CHROMA}: PSNR average ${psnr} dB, worst frame ${psnr_min} dB")
  if(NOT psnr OR psnr LESS 42 OR psnr_min LESS 40)
    message(FATAL_ERROR "PSNR below the codec's floor: ${LAST_STDERR}")
  endif()

  # A reduced picture: the nearest level to the width asked for.
  math(EXPR half "${W} / 2")
  run(${PROBE} ${base}.wlt --via-host "Dovetail 3.5" --width ${half})
  if(NOT LAST_STDOUT MATCHES "frame 0: [0-9]+ bytes -> ${half}x")
    message(FATAL_ERROR "${W}x${H} at width ${half}: ${LAST_STDOUT}")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
