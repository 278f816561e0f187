#!/usr/bin/env bash
# Builds the runtime base library's tests with ThreadSanitizer and runs the thread pool (with the
# stop-while-posting stress, GrowThreadPool.StopFromATaskRunsOrRefusesEveryPost), timed callback
# and allocator tests under it, and the FFmpeg export's concurrent exporters with cancels among them
# (FFmpegExportStress), and channel readers and asynchronous opens racing with the destruction of
# their archive source (ConcurrentReadersStress), and sixteen decode-ahead sources on one time
# synchronizer with a stop among them, with the clocks they wait on (SynchronizerStress,
# WaitableClockTest, TimeSynchronizerTest), the software Direct3D 9 drawing in bands on its own
# threads (D3D9Sw), the renderer with resizes, grabs and a stop thrown at it from other threads,
# sixteen channels playing in step into it (Renderer*, PlayInStep), and the players themselves:
# seeks, play in step, failing sources and random seeks while playing (player.Seek*, player.Play.*),
# the NVDEC plug-in's worker delivering pictures through the factory while Convert feeds
# (NvdecPipelineTest, NvdecRoadTest), and the Intel plug-in's Convert called from four threads at
# once (IntelDecoderTest.ConvertOnFourThreads), and the window's controller, controls layer and
# main window with their players and render thread (player.Controller*, Layer*, MainWnd*, Window*).
# Usage: scripts/tsan.sh [ctest -R pattern replacing
# the default]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
PATTERN=${1:-"LoadCalculator|GrowThreadPool|^misc\.Thread\.|TasksHolder|GlobalThreadsPool|CoroutineThread|RestartableTask|Island|NUMAAllocator|XeonAllocator|AllocatorKinds|GreedyAllocator|ResourceAllocator|ThreadAffinity|FFmpegExportStress|CancelDuringTheCopy|CancelThroughTheEngine|ConcurrentReadersStress|SynchronizerStress|WaitableClockTest|TimeSynchronizerTest|D3D9Sw|Renderer|RendererStress|RendererPin|PlayInStep|^player\.Seek|^player\.Play\.|^player\.Player\.|NvdecPipelineTest|NvdecRoadTest|IntelDecoderTest\.ConvertOnFourThreads|^player\.(Controller|Layer|PanelSwitcher|ImageItem|MainWnd|Window)"}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVIK_TSAN=ON >/dev/null
cmake --build "$BUILD_DIR" --target misc_tests ffmpeg_export_tests fsimplementation_tests video_tests platform_tests render_renderer_test render_play_in_step_test player_play_test player_seek_test plugins_nvdec_tests intel_plugin_tests player_playerscontroller_test player_window_test player_layer_test --parallel "$(nproc)"
SUPPRESSIONS="$PWD/tests/tsan.supp"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPPRESSIONS}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300 -R "$PATTERN"
