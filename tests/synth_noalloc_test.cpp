// The render path must not allocate: every operator new while the engine
// processes events or renders is counted and must stay at zero.
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<bool> watching{false};
std::atomic<int> allocations{0};
} // namespace

void* operator new(size_t size) {
    if (watching) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacements pair malloc with free on purpose; GCC cannot see that
// operator new above is the matching allocator once it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

TEST(SynthNoAllocation, EventsAndRenderingAllocateNothing) {
    useFixedSeeds(3);
    std::vector<PatchBuilder> patches(2);
    patches[1].set(patchbyte::channelCompressor, 2).set(patchbyte::channelDelay, 100);
    const std::vector<uint8_t> bank = makeBank(patches);
    auto s = makeInstance();
    synthInit(s.get(), bank.data(), 44100);
    synthSetGlobals(s.get(), GlobalBytes().bytes);
    const char* texts[256] = {"hello"};
    synthSetSpeechTexts(s.get(), texts);
    const uint8_t events[] = {0xC1, 1, 0x91, 60, 100, 0x9F, 50, 100, 0xB1, 7, 90, 0xFD};
    const uint8_t offs[] = {0x81, 60, 0, 0xBF, 123, 0, 0xFF, 0xFD};
    std::vector<float> out(2 * 4096);

    watching = true;
    synthProcessEvents(s.get(), events);
    synthRender(s.get(), out.data(), 4096, nullptr, 0);
    synthProcessEvents(s.get(), offs);
    synthRender(s.get(), out.data(), 1000, out.data() + 1000, 1);
    watching = false;
    EXPECT_EQ(allocations.load(), 0);
}

} // namespace
