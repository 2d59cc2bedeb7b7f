# Writes the AC-3 silence sync frames of every 48 kHz bit rate as a C source, encoded by ffmpeg's
# AC-3 encoder from digital silence (run with cmake -P; OUT names the file to write).
# A frame at 48 kHz is rate x 4 bytes long, and every frame of silence stands alone, so the first
# frame of each stream is taken.
set(rates 32 40 48 56 64 80 96 112 128 160 192 224 256 320 384 448 512 576 640)
set(work "${OUT}.d")
file(MAKE_DIRECTORY "${work}")
set(src "/* Generated at build time by gen_ac3_silence.cmake from ffmpeg's AC-3 encoder. */\n#include <stddef.h>\n#include <stdint.h>\n\n")
set(table "")
foreach(r IN LISTS rates)
  set(ac3 "${work}/silence_${r}.ac3")
  execute_process(COMMAND ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=48000:cl=stereo -t 0.1
                          -c:a ac3 -b:a ${r}k -f ac3 "${ac3}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not encode AC-3 silence at ${r} kbit/s: ${err}")
  endif()
  math(EXPR size "${r} * 4")
  file(READ "${ac3}" hex LIMIT ${size} HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR want "${size} * 2")
  if(NOT hexlen EQUAL want OR NOT hex MATCHES "^0b77")
    message(FATAL_ERROR "AC-3 silence at ${r} kbit/s: no whole frame of ${size} bytes")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND src "const uint8_t ac3_silence_frame_${r}kbps[${size}] = {${bytes}};\n")
  string(APPEND table "    {${r}, ac3_silence_frame_${r}kbps, ${size}},\n")
endforeach()
string(APPEND src "\nstruct ac3_silence_frame { int kbps; const uint8_t *frame; size_t size; };\n")
string(APPEND src "const struct ac3_silence_frame ac3_silence_frames[] = {\n${table}};\n")
string(APPEND src "const size_t ac3_silence_frame_count = sizeof ac3_silence_frames / sizeof ac3_silence_frames[0];\n")
file(WRITE "${OUT}.tmp" "${src}")
file(RENAME "${OUT}.tmp" "${OUT}")
