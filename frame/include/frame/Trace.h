// Trace sections of the package's calls, under the HAL trace tag. Opening and
// closing each test the tag at that moment, so a section costs one load and
// test while tracing is off.
#pragma once

#include <stddef.h>

#include <array>

#include <cutils/trace.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

inline void sectionBegin(const char* name) {
    atrace_begin(ATRACE_TAG_HAL, name);
}

inline void sectionEnd() {
    atrace_end(ATRACE_TAG_HAL);
}

// A section closed by close() or, at the latest, when the object goes.
class Section {
public:
    explicit Section(const char* name) { sectionBegin(name); }
    ~Section() { close(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    void close() {
        if (mOpen) {
            mOpen = false;
            sectionEnd();
        }
    }

private:
    bool mOpen = true;
};

// Compile-time joining of texts with static storage ("HIDL::", an interface
// name, "::", an operation, "::passthrough"): Concat<A, B, ...>::value.data().
constexpr size_t textLength(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

template <const char*... Parts>
struct Concat {
    static constexpr size_t kSize = (textLength(Parts) + ... + 0);
    static constexpr std::array<char, kSize + 1> make() {
        std::array<char, kSize + 1> out{};
        size_t i = 0;
        for (const char* p : {Parts...}) {
            while (*p != '\0') out[i++] = *p++;
        }
        out[i] = '\0';
        return out;
    }
    static constexpr std::array<char, kSize + 1> value = make();
};

inline constexpr char kHidlPrefix[] = "HIDL::";
inline constexpr char kScope[] = "::";
inline constexpr char kPassthroughSuffix[] = "::passthrough";

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
