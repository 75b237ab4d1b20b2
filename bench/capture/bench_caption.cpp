// The caption: drawing a new text into the strip, and the per-frame check when it is unchanged.
#include <ctime>

#include <benchmark/benchmark.h>

#include "caption.h"
#include "graphics.h"

namespace {

TBitmap& Picture() {
    static TBitmap picture;
    if (picture.Width() == 0) {
        picture.SetWidth(640);
        picture.SetHeight(498);
        picture.SetPixelFormat(pf32bit);
    }
    return picture;
}

// A new second every call: formats and draws.
void BM_CaptionNewText(benchmark::State& state) {
    TCaption caption(state.range(0) ? "拍照 %Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M:%S");
    std::time_t now = 1700000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(caption.Update(now++, Picture()));
    }
    state.counters["renders"] = double(caption.Renders());
}
BENCHMARK(BM_CaptionNewText)->Arg(0)->Arg(1)->ArgName("cjk");

// The same second as the last frame: what every other frame pays.
void BM_CaptionSameSecond(benchmark::State& state) {
    TCaption caption("%Y-%m-%d %H:%M:%S");
    caption.Update(1700000000, Picture());
    for (auto _ : state) {
        benchmark::DoNotOptimize(caption.Update(1700000000, Picture()));
    }
}
BENCHMARK(BM_CaptionSameSecond);

// The fonts, found once per caption: what the first drawing pays on top of a redraw.
void BM_CaptionFirstText(benchmark::State& state) {
    std::time_t now = 1700000000;
    for (auto _ : state) {
        TCaption caption("%Y-%m-%d %H:%M:%S");
        benchmark::DoNotOptimize(caption.Update(now++, Picture()));
    }
}
BENCHMARK(BM_CaptionFirstText);

} // namespace
