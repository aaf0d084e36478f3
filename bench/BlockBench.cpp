// In-process figures, with Google Benchmark's repetitions:
//
// - one 3-byte block (a paced send's tick) through TMidiOut::SysEx to an
//   emulated device that finishes blocks at once, against the same block
//   sent with a wait that spins on the header's flags: wall time and whole-
//   process CPU time a block;
// - a 32999-byte dump handed at once to an open TMidiIn: time until its last
//   buffer has been handed to OnSysEx, the buffers and the bytes lost.
//
// Prints a markdown table of the medians.

#include "bench/BenchSupport.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "midi/testing/DeviceSeams.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>

namespace mmtest = velcadi::mmtest;

namespace {

constexpr int TickBytes = 3;
constexpr int LargestDump = 32999;
constexpr int Repetitions = 5;

mmtest::DeviceTable OneOutput() {
    return {.outputs = {{.name = "Out"}}};
}

void SysExBlock(benchmark::State& state) {
    mmtest::ScopedDeviceTable devices(OneOutput());
    TComponent owner(nullptr);
    auto* out = new TMidiOut(&owner);
    out->SetUsing(true);
    char block[TickBytes] = {0x01, 0x02, 0x03};
    for (auto _ : state)
        out->SysEx(block, TickBytes);
    out->SetUsing(false);
    mmtest::ClearSent(); // the record of every block would grow without end
}

void SpinningBlock(benchmark::State& state) {
    mmtest::ScopedDeviceTable devices(OneOutput());
    HMIDIOUT out = nullptr;
    if (midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        state.SkipWithError("the emulated output did not open");
        return;
    }
    char block[TickBytes] = {0x01, 0x02, 0x03};
    for (auto _ : state) {
        MIDIHDR header;
        header.lpData = block;
        header.dwBufferLength = TickBytes;
        (void)midiOutPrepareHeader(out, &header, sizeof header);
        if (midiOutLongMsg(out, &header, sizeof header) == MMSYSERR_NOERROR)
            while (!(header.dwFlags.load() & MHDR_DONE)) {
            }
        (void)midiOutUnprepareHeader(out, &header, sizeof header);
    }
    (void)midiOutClose(out);
    mmtest::ClearSent(); // the record of every block would grow without end
}

void DumpIntoMidiIn(benchmark::State& state) {
    mmtest::ScopedDeviceTable devices({.inputs = {{.name = "In"}}});
    TComponent owner(nullptr);
    auto* in = new TMidiIn(&owner);
    std::atomic<std::size_t> buffers = 0, bytes = 0;
    in->OnSysEx = [&](TObject*, char*, int size) {
        ++buffers;
        bytes += static_cast<std::size_t>(size);
    };
    in->SetUsing(true);
    std::vector<std::uint8_t> dump(LargestDump, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    std::size_t rounds = 0;
    for (auto _ : state) {
        mmtest::InjectInput(0, dump);
        mmtest::DrainInputs(); // every buffer has been through OnSysEx
        ++rounds;
    }
    in->SetUsing(false);
    state.counters["buffers"] = static_cast<double>(buffers) / static_cast<double>(rounds);
    state.counters["lost"] = static_cast<double>(mmtest::DroppedSysExBytes());
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(rounds);
}

BENCHMARK(SysExBlock)
    ->Name("3-byte block, TMidiOut::SysEx")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(Repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(SpinningBlock)
    ->Name("3-byte block, spinning wait (comparison)")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(Repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(DumpIntoMidiIn)
    ->Name("32999-byte dump into TMidiIn at once")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(Repetitions)
    ->ReportAggregatesOnly(true);

// The medians as markdown rows.
class MarkdownReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override {
        std::printf("| benchmark | wall per item | process CPU per item | counters |\n"
                    "|---|---:|---:|---|\n");
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const char* unit = benchmark::GetTimeUnitString(run.time_unit);
            std::string counters;
            for (const auto& [name, counter] : run.counters)
                counters += velcadi::bench::Fmt("%s %.0f ", name.c_str(), counter.value);
            std::printf("| %s | %.2f %s | %.2f %s | %s|\n", run.run_name.function_name.c_str(),
                        run.GetAdjustedRealTime(), unit, run.GetAdjustedCPUTime(), unit,
                        counters.c_str());
        }
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MarkdownReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
