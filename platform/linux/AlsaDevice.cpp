#include "platform/linux/AlsaDevice.h"

#include "platform/PlatformThread.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// What the PCM buffers beyond our ring. Every millisecond of it adds to the
// latency, but through a sound server on a loaded machine 60 ms ran dry about
// once in five minutes (70 to 80 ms of silence each time, then the music went
// on with a skip); 150 ms played 10 minutes with both cores busy without one.
// Each write into the PCM costs a wake-up of the sound server's client thread
// and a message to the server. The device fills whatever room the PCM has at
// each cursor read; through a sound server the room comes in steps of a
// period (the server asks for that much at a time), so a long period means
// few writes: with 200 ms and a period of a third of it, about 15 a second.
// (400 ms, 7 writes a second, measured no cheaper on the player's process and
// would put the meters twice as far ahead of what is heard.)
// (Waiting for more room than the PCM gives at a time does not work: a
// server starts, and after running dry restarts, a stream only once its
// buffer is full.)
constexpr unsigned int pcmBufferUs = 200000;
constexpr unsigned int pcmPeriodUs = 100000; // the PCM may give less (a sound server: a third)
constexpr auto reopenPause = std::chrono::milliseconds(100);

// At most this much is handed on per cursor read, so that the cursor never
// laps the output's write position (after an underrun the PCM has room for
// its whole buffer, more than the ring).
constexpr uint32_t maxCatchUpFrames = deviceRingBytes / deviceBytesPerFrame * 3 / 4;
// Less is not worth a write (the output fills in steps of 8 frames).
constexpr uint32_t minWriteFrames = 8;

// The library reports its troubles on stderr; a missing device is no news
// to the user here (open fails and the caller goes on in silence).
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// New threads take the scheduling of the thread that makes them. A PCM may
// start helper threads of its own (a sound server plugin's main loop), and
// they carry the audio as much as the feeder does; so the opening thread runs
// raised while it opens, then goes back to where it was.
struct RaisedWhileOpening {
    int policy = SCHED_OTHER;
    sched_param param{};
    bool saved = false;
    int nice = 0;
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));

    RaisedWhileOpening() {
        saved = pthread_getschedparam(pthread_self(), &policy, &param) == 0;
        errno = 0;
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno != 0) saved = false;
        if (saved) raiseCurrentThreadPriority();
    }
    ~RaisedWhileOpening() {
        if (!saved) return;
        pthread_setschedparam(pthread_self(), policy, &param);
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
};

} // namespace

AlsaDevice* AlsaDevice::create(const char* pcmName) {
    snd_lib_error_set_handler(quietAlsaErrors);
    AlsaDevice* device = new AlsaDevice;
    if (pcmName) device->name = pcmName;
    if (!device->openPcm()) {
        delete device;
        return nullptr;
    }
    return device;
}

AlsaDevice::~AlsaDevice() {
    if (pcm) snd_pcm_drop(pcm);
    closePcm();
}

bool AlsaDevice::openPcm() {
    RaisedWhileOpening raised;
    lastReopen = std::chrono::steady_clock::now();
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm = nullptr;
        return false;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);
    unsigned int rate = deviceSampleRate;
    unsigned int bufferUs = pcmBufferUs;
    unsigned int periodUs = pcmPeriodUs;
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    // The stream format exactly: what the ring holds is what the PCM gets.
    const bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
                    snd_pcm_hw_params_set_channels(pcm, hw, deviceChannels) >= 0 &&
                    snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0 &&
                    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr) >= 0 &&
                    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr) >= 0 &&
                    snd_pcm_hw_params(pcm, hw) >= 0 &&
                    snd_pcm_get_params(pcm, &bufferSize, &periodSize) >= 0 && bufferSize > 0;
    if (!ok) {
        closePcm();
        return false;
    }
    bufferFrames = static_cast<uint32_t>(bufferSize);
    // Playing starts with the first write; nothing here waits on the PCM.
    if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_set_start_threshold(pcm, sw, 1) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw, periodSize) < 0 || snd_pcm_sw_params(pcm, sw) < 0) {
        closePcm();
        return false;
    }
    return true;
}

void AlsaDevice::closePcm() {
    if (pcm) snd_pcm_close(pcm);
    pcm = nullptr;
}

// Gone for good (server ended, device unplugged): the ring is lost until
// restore() opens a new PCM.
void AlsaDevice::fail() {
    if (pcm) snd_pcm_drop(pcm);
    closePcm();
    markLost();
}

bool AlsaDevice::recover() {
    if (std::chrono::steady_clock::now() - lastReopen < reopenPause) return false;
    closePcm();
    return openPcm();
}

void AlsaDevice::catchUp() {
    if (!pcm) {
        markLost();
        return;
    }
    snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
    if (room < 0) {
        // An underrun (or a suspend): prepare again and start over full.
        if (snd_pcm_recover(pcm, static_cast<int>(room), 1) < 0) return fail();
        room = snd_pcm_avail_update(pcm);
        if (room < 0) return fail();
    }
    // A PCM plays in real time; one that takes whatever it is given at once
    // (ALSA's null PCM) is held to the clock, with a little room for a sound
    // card whose clock runs faster than ours.
    const auto now = std::chrono::steady_clock::now();
    if (handedFrames == 0 && room > 0) clockStart = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - clockStart).count();
    const uint64_t dueFrames = static_cast<uint64_t>(elapsed) * deviceSampleRate / 1000000;
    const uint64_t ceiling = dueFrames + dueFrames / 64 + bufferFrames;
    uint64_t allowed = ceiling > handedFrames ? ceiling - handedFrames : 0;
    if (allowed > static_cast<uint64_t>(room)) allowed = static_cast<uint64_t>(room);
    if (allowed < minWriteFrames) return;
    uint32_t left = allowed > maxCatchUpFrames ? maxCatchUpFrames : static_cast<uint32_t>(allowed);
    while (left > 0) {
        uint32_t contiguous = 0;
        const uint8_t* bytes = pending(contiguous);
        uint32_t frames = contiguous / deviceBytesPerFrame;
        if (frames > left) frames = left;
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, bytes, frames);
        if (written > 0) {
            advance(static_cast<uint32_t>(written) * deviceBytesPerFrame);
            handedFrames += static_cast<uint64_t>(written);
            left -= static_cast<uint32_t>(written);
            if (static_cast<uint32_t>(written) < frames) break;
        } else if (written == -EAGAIN || written == 0) {
            break;
        } else {
            if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) fail();
            break;
        }
    }
}

} // namespace platform
