#include "tools/velcadi-cli/Help.h"

#include "app/Identity.h"

std::string_view HelpText() {
    return R"(Usage: velcadi-cli COMMAND [OPTIONS]

Moves the dumps of Korbane devices (Arvane, Belmic, Corsim, Dalvex) between
MIDI ports and .syx files, on the wire exactly as the Velcadi window does.

Commands:
  ports
      List the output and input ports, numbered as the window lists them:
      real ports first, the emulated device "Velcadi Built-in Device"
      last.
  request --out PORT --in PORT --model MODEL -o FILE [--timeout SECONDS]
      Ask the device for its dump and write it to FILE. The file is replaced
      only once the whole dump has arrived and is safely on disk. A dump
      that arrives damaged (bytes lost or doubled on the way) is asked for
      again, 3 times in all.
  send --out PORT FILE [--speed BYTES_PER_SECOND | --fast]
      Check FILE as the window's loader does, then send its first message:
      paced as the window's "Send Sysex" (a 6-byte head, 250 ms, then 3-byte
      blocks), or with --fast as one block. Shows its progress on standard
      error when that is a terminal. Ends once the last block has left the
      port (a JACK port holds blocks for one period of its server).
  verify --out PORT --in PORT [--model MODEL] FILE
         [--speed BYTES_PER_SECOND | --fast] [--timeout SECONDS]
      Send FILE, ask the device for its dump and compare the two byte for
      byte. Without --model, asks for the model that FILE's dump names.

Options:
  --out PORT, --in PORT
      An output or input port: its number from `velcadi-cli ports`, or a
      part of its name in any case ("korbane"). A name that is a port's
      whole name picks it even when it is part of other names.
  --model MODEL
      Arvane, Belmic, Corsim or Dalvex in any case, or the model's
      identifier byte 0x42 to 0x45.
  -o FILE, --output FILE
      Where request writes the dump.
  --timeout SECONDS
      How long to wait for the device's dump, counted again from every
      SysEx block that arrives (default 10; fractions such as 0.5 allowed).
  --speed BYTES_PER_SECOND
      The pace of a send, 1 to 1000 (default 100), as the window's speed box.
      Above about 600 the 5 ms timer sets the pace.
  --fast
      Send the whole dump as one block.
  -h, --help
      Show this text.
  --version
      Show the version of velcadi-cli.

Exit status:
    0  done: the whole dump was written, sent or verified
    1  an unexpected error
    2  the command line is wrong
    3  no port, or more than one, answers to the name given
    4  the port could not be opened
    5  the file to send cannot be read or holds no dump
    6  no dump arrived within the timeout
    7  the reply does not fit in a dump buffer (over 32999 bytes)
    8  the received dump could not be written to its file
    9  the dump read back differs from the one sent
   10  the dump arrived damaged (bytes lost or doubled on the way), each of
       the 3 times it was asked for
   11  the port refused or lost a block: the message says how many bytes
       had gone
   12  the port cannot carry the send: its MIDI server takes a SysEx only
       as one event (PipeWire 1.x's JACK), so a paced send, or a dump too
       long for one event, is refused before anything goes out
  130  stopped by Ctrl-C (SIGINT); 143 by SIGTERM

Ctrl-C stops a send at its next block: the timer is stopped and the port
closed. A second Ctrl-C ends the program at once.
)";
}

std::string VersionText() {
    return std::string("velcadi-cli (Velcadi) ") + VelcadiVersion + "\n";
}
