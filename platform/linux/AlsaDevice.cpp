#include "platform/linux/AlsaDevice.h"

#include "platform/PlatformThread.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <thread>
#include <vector>

namespace platform {

namespace {

// What the PCM buffers beyond our ring. Every millisecond of it adds to the
// latency, but through a sound server on a loaded machine 60 ms ran dry about
// once in five minutes (70 to 80 ms of silence each time, then the music went
// on with a skip); 150 ms played 10 minutes with both cores busy without one.
constexpr unsigned int pcmLatencyUs = 150000;
constexpr int waitTimeoutMs = 100;
constexpr uint32_t maxPeriodFrames = 4096;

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
    stopThread();
    closePcm();
}

bool AlsaDevice::openPcm() {
    RaisedWhileOpening raised;
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm = nullptr;
        return false;
    }
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, deviceChannels,
                           deviceSampleRate, 1, pcmLatencyUs) < 0) {
        closePcm();
        return false;
    }
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    if (snd_pcm_get_params(pcm, &bufferSize, &periodSize) < 0 || periodSize == 0) periodSize = 441;
    if (periodSize > maxPeriodFrames) periodSize = maxPeriodFrames;
    periodFrames = static_cast<uint32_t>(periodSize);
    return true;
}

void AlsaDevice::closePcm() {
    if (pcm) snd_pcm_close(pcm);
    pcm = nullptr;
}

bool AlsaDevice::recover() {
    reopenRequested.store(true, std::memory_order_release);
    return true;
}

void AlsaDevice::run() {
    std::vector<uint8_t> chunk(maxPeriodFrames * deviceBytesPerFrame);
    uint32_t pendingFrames = 0; // peeked from the ring, not yet accepted by the PCM
    uint32_t doneFrames = 0;
    while (!stopping()) {
        if (reopenRequested.exchange(false, std::memory_order_acq_rel)) {
            closePcm();
            pendingFrames = 0;
            if (!openPcm()) {
                markLost();
                std::this_thread::sleep_for(std::chrono::milliseconds(waitTimeoutMs));
                continue;
            }
        }
        if (!pcm) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (pendingFrames == 0) {
            pendingFrames = periodFrames;
            doneFrames = 0;
            peek(chunk.data(), pendingFrames * deviceBytesPerFrame);
        }
        snd_pcm_sframes_t written =
            snd_pcm_writei(pcm, chunk.data() + doneFrames * deviceBytesPerFrame, pendingFrames - doneFrames);
        if (written > 0) {
            advance(static_cast<uint32_t>(written) * deviceBytesPerFrame);
            doneFrames += static_cast<uint32_t>(written);
            if (doneFrames == pendingFrames) pendingFrames = 0;
        } else if (written == -EAGAIN || written == 0) {
            snd_pcm_wait(pcm, waitTimeoutMs);
        } else if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
            // Gone for good (server ended, device unplugged): the ring is lost
            // until restore() asks for a new PCM.
            closePcm();
            markLost();
        }
    }
    if (pcm) snd_pcm_drop(pcm);
}

} // namespace platform
