/*
 * Turns the emulator's command line into an Options value and builds the texts for its help and
 * version output. ParseOptions walks the arguments once, from left to right, and hands model and
 * offset texts to two helpers that answer nullopt for what they refuse; the wording of each error
 * is made in ParseOptions. The first bad argument ends the parse with nullopt and a message in
 * `error`, which is left untouched on success. Nothing here prints or exits: the caller acts on
 * the result, the help and version flags included.
 */
#include "tools/korbane-emulator/Options.h"

#include "app/Identity.h"
#include "midi/KorbaneMessages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velcadi::emulator {
namespace {

// The sizes are compared first because std::equal is given no end for `b` and would read past it
// if `a` were longer. The casts matter as well: tolower is undefined for a negative char other
// than EOF.
bool SameLetters(const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A model's name in any case, or its identifier byte (0x43 or 67).
std::optional<std::uint8_t> ParseModel(const std::string& text) {
    // Names are tried before numbers. A row's position gives the identifier, ModelBase + row, so
    // ModelNames has to stay in identifier order.
    for (std::size_t row = 0; row < korbane::ModelNames.size(); ++row) {
        if (SameLetters(text, korbane::ModelNames[row])) {
            return static_cast<std::uint8_t>(korbane::ModelBase + row);
        }
    }
    // For an empty text strtoul would leave `end` on the terminator, and the test below would take
    // it for a complete number 0.
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x43" and "67" both give 67, while a leading 0 means octal,
    // so "0103" is 67 too.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // The range is tested before the cast, which would otherwise cut 0x143 down to 0x43 and accept
    // it. Text left after the digits, as in "67x", is refused.
    if (*end != '\0' || value > 0xFF || !korbane::IsModel(static_cast<std::uint8_t>(value))) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// A data byte's offset in a dump, in decimal.
std::optional<std::size_t> ParseOffset(const std::string& text) {
    // Digits only, since strtoull itself would skip leading blanks and take a sign. Empty text
    // needs its own test because all_of is true for an empty range.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value < korbane::HeaderLength || value + 2 > korbane::MaxDumpLength)
        return std::nullopt;
    return static_cast<std::size_t>(value);
}

} // namespace

// A model outside the table throws std::out_of_range from at(); one below ModelBase gives a
// negative difference, which becomes a huge index and throws too.
std::string ModelName(std::uint8_t model) {
    return std::string(
        korbane::ModelNames.at(static_cast<std::size_t>(model - korbane::ModelBase)));
}

std::optional<Options> ParseOptions(std::span<const std::string> args, std::string& error) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first '=' only, so "--name=a=b" gives the option "--name" and the value
        // "a=b".
        if (const auto equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.resize(equals);
        }
        // Consumes the next argument by moving the loop's `i`, so it may be called only once per
        // option. That argument is taken whatever it looks like: "--log --jack" logs to a file
        // named "--jack".
        const auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            error = option + " needs a value";
            return std::nullopt;
        };
        const bool takesValue = option == "--model" || option == "--log" || option == "--name" ||
                                option == "--change-stored-byte";
        if (!takesValue && inlineValue) {
            error = option + " takes no value";
            return std::nullopt;
        }
        // Help and version do not stop the parse, so a bad argument after them still fails it.
        // Where two options set the same field, as --jack and --alsa do, the later one wins.
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--wire-rate") {
            options.wireRate = true;
        } else if (option == "--immediate") {
            options.wireRate = false;
        } else if (option == "--jack") {
            options.system = System::Jack;
        } else if (option == "--alsa") {
            options.system = System::Alsa;
        } else if (takesValue) {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            if (option == "--model") {
                const auto model = ParseModel(*text);
                if (!model) {
                    error = "unknown model \"" + *text +
                            "\": Arvane, Belmic, Corsim, Dalvex or 0x42 to 0x45";
                    return std::nullopt;
                }
                options.model = *model;
            } else if (text->empty()) {
                // Reached for a value that is present but empty, as in "--log=". An empty --model
                // has already been refused above as an unknown model.
                error = option + " needs a value";
                return std::nullopt;
            } else if (option == "--change-stored-byte") {
                const auto offset = ParseOffset(*text);
                if (!offset) {
                    // These bounds repeat the ones ParseOffset tests, so the two have to change
                    // together.
                    error = "bad offset \"" + *text + "\": a byte offset in a dump, " +
                            std::to_string(korbane::HeaderLength) + " to " +
                            std::to_string(korbane::MaxDumpLength - 2);
                    return std::nullopt;
                }
                options.changeStoredByte = *offset;
            } else if (option == "--log") {
                options.logPath = *text;
            } else {
                // Only --name is left here. An option added to takesValue without a branch of its
                // own would end up setting the client name.
                options.clientName = *text;
            }
        } else {
            error = "unknown option \"" + args[i] + "\"";
            return std::nullopt;
        }
    }
    return options;
}

// The option list and defaults are literal text, to be kept in step with ParseOptions by hand.
std::string Usage(const std::string& program) {
    return "Usage: " + program + R"( [options]

Offers an emulated Korbane device as a MIDI client: a port "in" that a host
sends to and a port "out" that it listens to. The device answers a dump
request (F0 00 00 7E m 01 F7) with its dump of model m, keeps every dump it
is sent and answers with it from then on, and announces itself (command 0x0F)
when a host connects to its output. Stops on SIGINT or SIGTERM. Says on
standard error when it missed a cycle of the MIDI system (or ran one twice or
late, or had no room for input): what it sent or received then may have been
lost or doubled.

On JACK each message it sends is one event, put out once the message is
complete. A message longer than the server's largest event goes out in
pieces where the server joins them again (JACK, PipeWire before 1.0); where
it does not, the message is not sent and standard error says so.

Options:
  --model MODEL   Arvane, Belmic, Corsim or Dalvex, or the identifier byte
                  (0x42 to 0x45); the model it announces itself as
                  (default Belmic)
  --wire-rate     put out its messages at the MIDI wire rate, 3125 bytes a
                  second, as a device on a cable does (on JACK a message
                  leaves when its last byte would have left the cable)
  --immediate     put out each message at once (the default)
  --log FILE      write every complete message it receives to FILE, as hex
                  bytes, one message a line, flushed as it arrives
  --name CLIENT   its client name (default "Korbane Emulator")
  --change-stored-byte OFFSET
                  a faulty device, to test a verify with: every dump it is
                  sent is kept with its data byte at OFFSET changed
  --jack          offer it on a running JACK server (never starts one)
  --alsa          offer it on the ALSA sequencer
                  (default: JACK when a server runs, else ALSA)
  --help          show this text
  --version       show the version of korbane-emulator
)";
}

// Ends in its own newline, as Usage does.
std::string VersionLine(const std::string& program) {
    return program + " (Velcadi) " + VelcadiVersion + "\n";
}

} // namespace velcadi::emulator
