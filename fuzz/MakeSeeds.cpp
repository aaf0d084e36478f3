// Writes the fuzzers' seed corpora: real dumps, split at awkward places, with
// real-time bytes and 0xFF inside, a SysEx cut off by the next status byte,
// and messages and files of the sizes around a buffer's edges. The output
// depends only on the built-in dump, so a run writes the same files again.
//
// Usage: fuzz_make_seeds <built-in dump .syx> <output folder>
//   writes <output folder>/midi_input/*, dump_file/* and dump_capture/*

#include "CaptureBlocks.h"
#include "MidiInputScript.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using velcadi::fuzz::BlockWriter;
using velcadi::fuzz::ScriptWriter;
using velcadi::fuzz::StepKind;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
constexpr std::uint8_t TimingClock = 0xF8;
constexpr std::uint8_t ActiveSensing = 0xFE;
constexpr std::uint8_t SystemReset = 0xFF;
const Bytes NoteOn{0x90, 0x3C, 0x64};
constexpr std::size_t InputBuffers = 8; // as TMidiIn queues them
constexpr std::size_t InputBufferLength = 128;
constexpr std::size_t DumpBufferSize = 33000;
constexpr std::size_t CommandOffset = 5;
constexpr std::uint8_t CommandDumpRequest = 0x01;
constexpr std::uint8_t CommandBankDumpRequest = 0x08;
constexpr std::uint8_t CommandDetected = 0x0F;
constexpr std::uint8_t UnknownCommand = 0x05;
// Message and file sizes around a buffer's and a dump buffer's edges.
constexpr std::size_t EdgeSizes[] = {0, 127, 128, 129, DumpBufferSize - 1, DumpBufferSize, 65537};
// One block longer than a capture holds, with room after it within the
// capture fuzzer's longest input for a whole dump.
constexpr std::size_t TooLongBlockLength = DumpBufferSize + 1000;

// A SysEx of `length` bytes (at least 2) with the dump's data bytes repeated inside.
Bytes MessageOfLength(const Bytes& dump, std::size_t length) {
    Bytes message{SysExStart};
    while (message.size() + 1 < length)
        message.push_back(dump[1 + (message.size() - 1) % (dump.size() - 2)]);
    message.push_back(SysExEnd);
    return message;
}

// `bytes` with `inserted` after every `every` bytes.
Bytes Interleaved(const Bytes& bytes, std::size_t every, const Bytes& inserted) {
    Bytes out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % every == 0)
            out.insert(out.end(), inserted.begin(), inserted.end());
        out.push_back(bytes[i]);
    }
    return out;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

ScriptWriter Port() {
    return ScriptWriter(InputBuffers, InputBufferLength, true);
}

void WriteMidiInputSeeds(const fs::path& folder, const Bytes& dump) {
    const auto write = [&](const std::string& name, const ScriptWriter& script) {
        Write(folder / name, script.Script());
    };

    write("dump-whole", Port().Bytes(dump));

    // Pieces that end just after F0, inside the header, at a buffer's edges and just before F7.
    ScriptWriter awkward = Port();
    std::size_t from = 0;
    for (const std::size_t to :
         {std::size_t{1}, std::size_t{6}, std::size_t{127}, std::size_t{128}, std::size_t{129},
          std::size_t{255}, std::size_t{1000}, dump.size() - 1, dump.size()}) {
        awkward.Bytes(Slice(dump, from, to));
        from = to;
    }
    write("dump-awkward-splits", awkward);

    ScriptWriter byteByByte = Port();
    for (std::size_t i = 0; i < 300; ++i)
        byteByByte.Bytes(Slice(dump, i, i + 1));
    byteByByte.Bytes(Slice(dump, 300, dump.size()));
    write("dump-byte-by-byte-start", byteByByte);

    write("dump-real-time-inside", Port().Bytes(Interleaved(Interleaved(dump, 50, {TimingClock}),
                                                            333, {ActiveSensing, SystemReset})));

    // An F0 with no F7, cut off by a note, then a whole dump.
    const Bytes cutOff = Slice(dump, 0, 300);
    write("cut-off-by-status", Port().Bytes(Joined({cutOff, NoteOn, dump})));
    write("cut-off-by-new-sysex", Port().Bytes(Joined({cutOff, dump})));

    for (const std::size_t size : EdgeSizes) {
        ScriptWriter script = Port();
        if (size > 0)
            script.Bytes(MessageOfLength(dump, size));
        write("sysex-" + std::to_string(size), script);
    }

    // Two buffers, given back only by the application's own step: the rest is dropped.
    write("too-few-buffers",
          ScriptWriter(2, InputBufferLength, false).Bytes(dump).Op(StepKind::Requeue).Bytes(dump));

    write("stop-mid-dump", Port()
                               .Bytes(Slice(dump, 0, 700))
                               .Op(StepKind::Stop)
                               .Bytes(Slice(dump, 700, dump.size()))
                               .Bytes(dump));
    write("reset-mid-dump", Port()
                                .Bytes(Slice(dump, 0, 700))
                                .Op(StepKind::Reset)
                                .Bytes(Slice(dump, 700, dump.size()))
                                .Bytes(dump));

    // Buffers of one byte, short messages with running status, a stray F7 and data.
    const Bytes mixed{0x90,        0x3C,       0x64, 0x3E,       0x64,     0xC0,     0x05,
                      TimingClock, SysExStart, 0x01, 0x02,       SysExEnd, SysExEnd, 0x11,
                      0xF2,        0x01,       0x02, SysExStart, 0x7F,     0xF6};
    write("one-byte-buffers",
          ScriptWriter(3, 1, true).Bytes(mixed).Op(StepKind::Stop).Bytes(mixed));
    write("long-buffers", ScriptWriter(1, 256, true).Bytes(dump).Bytes(mixed));
}

void WriteDumpFileSeeds(const fs::path& folder, const Bytes& dump) {
    Write(folder / "built-in.syx", dump);
    Write(folder / "no-end.syx", Slice(dump, 0, dump.size() - 1));
    Write(folder / "two-messages.syx", Joined({dump, MessageOfLength(dump, 10)}));
    Write(folder / "ff-and-real-time-inside.syx",
          Interleaved(dump, 100, {SystemReset, TimingClock}));
    Write(folder / "cut-off-by-status.syx", Joined({Slice(dump, 0, 300), NoteOn, dump}));
    for (const std::size_t size : EdgeSizes) {
        // The end as the last byte: past the scanned part for a full buffer and beyond.
        Bytes file = size >= 2 ? MessageOfLength(dump, size) : Bytes(size, SysExEnd);
        Write(folder / ("size-" + std::to_string(size) + ".syx"), file);
        if (size > 2) {
            file[size / 2] = SysExEnd; // and one in the middle too
            Write(folder / ("size-" + std::to_string(size) + "-end-inside.syx"), file);
        }
    }
}

// The device message F0 00 00 7E m `command` F7 of the dump's model m.
Bytes DeviceMessage(const Bytes& dump, std::uint8_t command) {
    Bytes message(dump.begin(), dump.begin() + CommandOffset + 1);
    message[CommandOffset] = command;
    message.push_back(SysExEnd);
    return message;
}

void WriteDumpCaptureSeeds(const fs::path& folder, const Bytes& dump) {
    const auto write = [&](const std::string& name, const BlockWriter& blocks) {
        Write(folder / name, blocks.Input());
    };
    const Bytes request = DeviceMessage(dump, CommandDumpRequest);
    const Bytes bankRequest = DeviceMessage(dump, CommandBankDumpRequest);
    const Bytes detected = DeviceMessage(dump, CommandDetected);

    write("dump-in-port-blocks", BlockWriter().Blocks(dump));
    write("dump-as-one-block", BlockWriter().Block(dump));
    write("dump-in-awkward-blocks",
          BlockWriter().Blocks(dump, 127).Blocks(dump, 1).Blocks(dump, 6));

    // Device messages between the blocks of a dump, none of which disturbs it.
    const Bytes* const messages[] = {&request, &bankRequest, &detected};
    BlockWriter between;
    for (std::size_t at = 0, block = 0; at < dump.size(); at += InputBufferLength, ++block) {
        between.Block(Slice(dump, at, std::min(at + InputBufferLength, dump.size())));
        between.Block(*messages[block % std::size(messages)]);
    }
    write("device-messages-inside-a-dump", between);

    // Too long: the capture is dropped; what follows is not taken until a new dump starts.
    for (const std::size_t size : {DumpBufferSize - 1, DumpBufferSize, DumpBufferSize + 1}) {
        write("dump-of-" + std::to_string(size),
              BlockWriter().Blocks(MessageOfLength(dump, size)).Blocks(dump));
    }
    write("too-long-as-one-block",
          BlockWriter().Block(MessageOfLength(dump, TooLongBlockLength)).Blocks(dump));

    // Message starts too short to hold a command, alone and as a dump's first block.
    BlockWriter shortStarts;
    for (std::size_t length = 1; length < CommandOffset + 1; ++length)
        shortStarts.Block(Slice(dump, 0, length));
    shortStarts.Blocks(dump, 5).Blocks(dump);
    write("short-message-starts", shortStarts);

    // A dump cut off, then others: the rest of it alone, a new dump start, an unknown command.
    const Bytes head = Slice(dump, 0, 1000);
    const Bytes tail = Slice(dump, 1000, dump.size());
    write("cut-dump-then-its-tail", BlockWriter().Blocks(head).Blocks(tail).Blocks(dump));
    write("cut-dump-then-a-new-one", BlockWriter().Blocks(head).Blocks(dump).Blocks(tail));
    Bytes unknown = dump;
    unknown[CommandOffset] = UnknownCommand;
    write("unknown-command", BlockWriter().Blocks(tail).Blocks(unknown).Blocks(head).Blocks(tail));

    // A block that goes on past its F7, and empty blocks.
    write("bytes-after-the-end",
          BlockWriter()
              .Block(Joined({Slice(dump, 0, 20), {SysExEnd, 0x01, 0x02, SysExEnd}}))
              .Block({})
              .Blocks(tail)
              .Block({}));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <built-in dump .syx> <output folder>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (dump.size() < 3 || dump.front() != SysExStart || dump.back() != SysExEnd) {
        std::fprintf(stderr, "fuzz_make_seeds: %s is not a dump\n", argv[1]);
        return 1;
    }
    const fs::path out = argv[2];
    for (const char* name : {"midi_input", "dump_file", "dump_capture"}) {
        fs::remove_all(out / name);
        fs::create_directories(out / name);
    }
    WriteMidiInputSeeds(out / "midi_input", dump);
    WriteDumpFileSeeds(out / "dump_file", dump);
    WriteDumpCaptureSeeds(out / "dump_capture", dump);
    return 0;
}
