/*
 * Drives a looping sound buffer through three DirectSound objects that open creates and the
 * destructor releases. A caller starts the ring with play, follows it with getPlayCursor and
 * writes sound between lock and unlock. The results of these calls pass through resultOf, which
 * keeps a lost buffer apart from other failures so that a caller can answer it with restore. The
 * playing flag carries the looping state from play over to restore.
 */
#include "platform/windows/DirectSoundDevice.h"

#include "platform/windows/Win32.h"

#include <mmsystem.h>

#include <dsound.h>

namespace platform {

namespace {
DeviceResult resultOf(HRESULT hr) {
    if (SUCCEEDED(hr)) return DeviceResult::Ok;
    return hr == DSERR_BUFFERLOST ? DeviceResult::BufferLost : DeviceResult::Failed;
}

WAVEFORMATEX streamFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(deviceChannels);
    format.nSamplesPerSec = deviceSampleRate;
    // For PCM the byte rate must equal frames per second times bytes per frame, and nBlockAlign
    // must be one whole frame.
    format.nAvgBytesPerSec = deviceSampleRate * deviceBytesPerFrame;
    format.nBlockAlign = static_cast<WORD>(deviceBytesPerFrame);
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}
} // namespace

DirectSoundDevice* DirectSoundDevice::open(void* window) {
    auto* self = new DirectSoundDevice;
    if (FAILED(DirectSoundCreate(nullptr, &self->device, nullptr)) || !self->device) {
        // Left null so that the destructor has nothing to release.
        self->device = nullptr;
        delete self;
        return nullptr;
    }
    WAVEFORMATEX format = streamFormat();

    DSBUFFERDESC primaryDescription{};
    primaryDescription.dwSize = sizeof primaryDescription;
    primaryDescription.dwFlags = DSBCAPS_PRIMARYBUFFER;

    DSBUFFERDESC streamDescription{};
    streamDescription.dwSize = sizeof streamDescription;
    streamDescription.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    streamDescription.dwBufferBytes = deviceRingBytes;
    streamDescription.lpwfxFormat = &format;

    // The chain stops at the first failure; the pointers of steps not reached stay null, and the
    // destructor skips those.
    if (FAILED(self->device->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY)) ||
        FAILED(self->device->CreateSoundBuffer(&primaryDescription, &self->primary, nullptr)) ||
        FAILED(self->device->CreateSoundBuffer(&streamDescription, &self->stream, nullptr))) {
        delete self;
        return nullptr;
    }
    // The device mixes into the primary format; asking for ours spares a
    // conversion where the device allows it. A refusal changes nothing audible.
    self->primary->SetFormat(&format);
    return self;
}

DirectSoundDevice::~DirectSoundDevice() {
    // The buffers go before the device that made them.
    if (stream) stream->Release();
    if (primary) primary->Release();
    if (device) device->Release();
}

DeviceResult DirectSoundDevice::play() {
    DeviceResult result = resultOf(stream->Play(0, 0, DSBPLAY_LOOPING));
    if (result == DeviceResult::Ok) playing = true;
    return result;
}

DeviceResult DirectSoundDevice::getPlayCursor(uint32_t& cursor) {
    DWORD play = 0;
    DeviceResult result = resultOf(stream->GetCurrentPosition(&play, nullptr));
    // On failure the caller's cursor keeps its old value.
    if (result == DeviceResult::Ok) cursor = play;
    return result;
}

// A range that runs past the end of the ring comes back in two parts: in 65,536 bytes, locking
// 8192 at offset 61,440 gives 4096 bytes at the end and 4096 at the start. Without a wrap the
// second part is null with size 0.
DeviceResult DirectSoundDevice::lock(uint32_t offset, uint32_t bytes, DeviceRegions& regions) {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    DeviceResult result =
        resultOf(stream->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0));
    if (result != DeviceResult::Ok) {
        // Emptied so that no pointers from an earlier lock remain in it.
        regions = DeviceRegions{};
        return result;
    }
    regions.first = static_cast<uint8_t*>(first);
    regions.firstBytes = first ? firstBytes : 0;
    regions.second = static_cast<uint8_t*>(second);
    regions.secondBytes = second ? secondBytes : 0;
    return result;
}

DeviceResult DirectSoundDevice::unlock(const DeviceRegions& regions) {
    return resultOf(stream->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes));
}

DeviceResult DirectSoundDevice::restore() {
    DeviceResult result = resultOf(stream->Restore());
    // A restored buffer stands still until it is started again; a ring that
    // was playing must go on looping, or its play cursor would never move.
    if (result == DeviceResult::Ok && playing) result = resultOf(stream->Play(0, 0, DSBPLAY_LOOPING));
    return result;
}

} // namespace platform
