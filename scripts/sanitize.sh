#!/usr/bin/env bash
# Builds the system twice more with the sanitizers and runs the tests on each tree:
#   build-asan/  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer: every test;
#   build-tsan/  ThreadSanitizer: every test that runs threads or signal handlers (see below).
# Each test runs through scripts/san-test.sh, which fails it on a report of any of its
# processes (also of the programs it starts). Kept on purpose: scripts/lsan.supp, scripts/tsan.supp.
# Exits non-zero when a build or a test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${TVO_SAN_JOBS:-$(nproc)}

# Tests that check times on the simulated board's clocks (frame periods, delays, deadlines):
# they run after the others, one at a time, so that the load of the tests running in parallel
# does not make them miss their times. Their tolerances stay as they are.
timed='^(alsa_tests|aloop_capture_tests|aloop_render_tests|aloop_playback_tests|aloop_main_tests|splicer_e2e_audio_tests|splicer_e2e_ip_tests|splicer_e2e_delay_tests|splicer_e2e_recovery_tests|splicer_e2e_splice_tests|splicer_e2e_trigger_tests|player3_av_render_tests|player3_av_render_display_tests|overlayd_e2e_tests|vloop_capture_tests|vloop_omx_capture_tests|display_v4l2_tests|display_controller_tests|display_dma_tests|fbdev_tests|omx_core_tests|trigger_afp_detect_tests|rovabus_cfs_tests|spotd_policy_mgr_tests|spotd_playback_tests|spotd_e2e_tests|cueBroker_dispatcher_test|cueBroker_filters_test|cueBroker_triggers_test|cueBroker_sinks_test|cueBroker_config_e2e_test|cueBroker_selftest_triggers_test|cueBroker_program_run_test|cueBroker_milestone_e2e_test|tsemit_tests|sdirx_tests|kapi_timers_procfs_tests|tppss_tso_tests|tppss_dmx_board_tests|dvbsub_asi_tests|dvb_factory_tests|kit_osal_tests|netview_program_tests)$'

# Left out of the ThreadSanitizer run (the ASan run has it): runtime_fault_tests has no threads,
# and its death tests make the crash reporter of asrund and spotd write its report from inside
# the signal handler, which ThreadSanitizer rejects as such.
tsan_left_out='^(runtime_fault_tests)$'

# Timed tests that cannot hold their times under ThreadSanitizer's slowdown (5 to 15 times),
# even alone: they measure frame times on the display clock with margins of 25 to 30 ms
# (display_v4l2_tests, display_controller_tests), the loop delay and keepalive counts of the
# capture task (vloop_capture_tests) and of splicer end to end (splicer_e2e_*, whose audio test
# compares the sound's lag with the picture's, and whose IP test times the sound to 20 ms while
# the video loop runs), and the frame
# by frame sequencing of overlayd (overlayd_e2e_tests), and spotd end to end (spotd_e2e_tests:
# each clip from its frame at its vsync, the live window's pictures at the loop's delay). The ASan
# run has them all. The splice
# end to end test holds its times at 576i (it skips its high-definition islands under
# ThreadSanitizer), and the renderer's display test holds its own. The trigger's end to end
# test splices high-definition islands only.
tsan_untimely='^(splicer_e2e_audio_tests|splicer_e2e_ip_tests|display_v4l2_tests|display_controller_tests|vloop_capture_tests|splicer_e2e_delay_tests|splicer_e2e_recovery_tests|splicer_e2e_trigger_tests|overlayd_e2e_tests|spotd_e2e_tests)$'

status=0
build() { # build <dir> <sanitizers> <optimisation>
  # Line tables only (-g1): the reports name files and lines, and the trees build much faster.
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVO_SANITIZE="$2" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$3 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$3 -g1 -DNDEBUG" \
    -DTVO_BUILD_BENCH=OFF -DTVO_BUILD_FUZZ=OFF ${TVO_CMAKE_ARGS:-} >/dev/null &&
    cmake --build "$1" -j"$jobs"
}
run() { # run <dir> <what> <ctest arguments...>
  local dir=$1 what=$2
  shift 2
  echo "== sanitize: $what"
  ctest --test-dir "$dir" --output-on-failure --timeout 900 "$@" || status=1
}

echo "== sanitize: AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
# -O1: the undefined-behaviour checks make -O2 compile three times as long.
if build build-asan address,undefined -O1; then
  run build-asan "ASan+UBSan, all tests but the timed ones" -j"$jobs" -E "$timed"
  run build-asan "ASan+UBSan, the timed tests one at a time" -j1 -R "$timed"
else
  status=1
fi

echo "== sanitize: ThreadSanitizer (build-tsan)"
if build build-tsan thread -O2; then
  run build-tsan "TSan, all tests but the timed ones" -j"$jobs" -E "$timed|$tsan_left_out"
  run build-tsan "TSan, the timed tests one at a time" -j1 -R "$timed" -E "$tsan_untimely"
else
  status=1
fi

if [ "$status" = 0 ]; then
  echo "sanitize: no findings"
else
  echo "sanitize: FAILED"
fi
exit "$status"
