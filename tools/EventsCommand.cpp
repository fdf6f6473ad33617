// songtool events [IMAGE]: runs the sequencer over the whole song and prints
// one line per event stream: the tick, a tab, and the stream's bytes in
// upper-case hex separated by spaces, ending with FD. With --frames a second
// column gives the frame (at 44100 Hz, playing from the start) at which the
// player makes the step, counted exactly as the player counts its gaps.

#include "player/Sequencer.h"
#include "player/SongPlayer.h"
#include "tools/Commands.h"
#include "tools/SongFile.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tools {

using namespace player;

namespace {

struct EventsOptions {
    std::string image;
    bool frames = false;
};

struct LinePrinter {
    const Sequencer* sequencer;
    std::string pending;
    const uint64_t* frame = nullptr; // the step's frame, when shown

    void flush() {
        std::fwrite(pending.data(), 1, pending.size(), stdout);
        pending.clear();
    }
};

void printStream(void* context, const uint8_t* stream, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    auto* printer = static_cast<LinePrinter*>(context);
    printer->pending += std::to_string(printer->sequencer->currentTick);
    printer->pending += '\t';
    if (printer->frame) {
        printer->pending += std::to_string(*printer->frame);
        printer->pending += '\t';
    }
    for (size_t i = 0; i < size; ++i) {
        if (i != 0) printer->pending += ' ';
        printer->pending += digits[stream[i] >> 4];
        printer->pending += digits[stream[i] & 15];
    }
    printer->pending += '\n';
    if (printer->pending.size() > 65536) printer->flush();
}

void runEvents(const EventsOptions& options) {
    SongFile song;
    loadSongFile(options.image, song);
    auto sequencer = std::make_unique<Sequencer>();
    uint64_t frame = 0;
    uint32_t remainderAccumulator = 0;
    LinePrinter printer{sequencer.get(), {}, options.frames ? &frame : nullptr};
    sequencer->setSink(printStream, &printer);
    sequencer->resetSequencer(song.index, 44100);
    // Every step delivers at least one record, so this ends.
    while (!sequencer->songEnded) {
        sequencer->sequencerStep();
        if (!sequencer->songEnded)
            frame += ticksToSamples(sequencer->currentTick, sequencer->nextEventTick, sequencer->tempoFactor,
                                    song.index.tickDivisor, remainderAccumulator);
    }
    printer.flush();
}

} // namespace

void addEventsCommand(CLI::App& app) {
    auto options = std::make_shared<EventsOptions>();
    CLI::App* command = app.add_subcommand(
        "events", "Print the event streams of the whole song, one line per stream: tick, tab, bytes in hex.");
    command->add_option("image", options->image, "Song image file (default: the built-in song)");
    command->add_flag("--frames", options->frames,
                      "Add a column with the frame at which the player makes each step (44100 Hz)");
    command->callback([options] { runEvents(*options); });
}

} // namespace tools
