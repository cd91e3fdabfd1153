#include <cutils/properties.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex gMutex;

std::map<std::string, std::string>& store() {
    static std::map<std::string, std::string>* s = [] {
        auto* m = new std::map<std::string, std::string>();
        const char* env = getenv("ANDROID_PROPERTIES");
        if (env != nullptr) {
            std::string all(env);
            size_t start = 0;
            while (start <= all.size()) {
                size_t end = all.find(';', start);
                if (end == std::string::npos) end = all.size();
                std::string item = all.substr(start, end - start);
                size_t eq = item.find('=');
                if (eq != std::string::npos && eq > 0) (*m)[item.substr(0, eq)] = item.substr(eq + 1);
                start = end + 1;
            }
        }
        return m;
    }();
    return *s;
}

}  // namespace

extern "C" {

int property_get(const char* key, char* value, const char* default_value) {
    std::string result;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = store().find(key != nullptr ? key : "");
        if (it != store().end()) {
            result = it->second;
        } else if (default_value != nullptr) {
            result = default_value;
        }
    }
    size_t len = std::min(result.size(), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    memcpy(value, result.data(), len);
    value[len] = '\0';
    return static_cast<int>(len);
}

int property_set(const char* key, const char* value) {
    if (key == nullptr || strlen(key) >= PROPERTY_KEY_MAX * 8) return -1;
    if (value != nullptr && strlen(value) >= PROPERTY_VALUE_MAX) return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    if (value == nullptr || value[0] == '\0') {
        store().erase(key);
    } else {
        store()[key] = value;
    }
    return 0;
}

int8_t property_get_bool(const char* key, int8_t default_value) {
    char buf[PROPERTY_VALUE_MAX];
    if (property_get(key, buf, nullptr) == 0) return default_value;
    static const char* const kTrue[] = {"1", "y", "yes", "on", "true"};
    static const char* const kFalse[] = {"0", "n", "no", "off", "false"};
    for (const char* t : kTrue)
        if (strcmp(buf, t) == 0) return 1;
    for (const char* f : kFalse)
        if (strcmp(buf, f) == 0) return 0;
    return default_value;
}

int64_t property_get_int64(const char* key, int64_t default_value) {
    char buf[PROPERTY_VALUE_MAX];
    if (property_get(key, buf, nullptr) == 0) return default_value;
    char* end = nullptr;
    long long v = strtoll(buf, &end, 0);
    if (end == buf || *end != '\0') return default_value;
    return v;
}

int32_t property_get_int32(const char* key, int32_t default_value) {
    int64_t v = property_get_int64(key, default_value);
    if (v < INT32_MIN || v > INT32_MAX) return default_value;
    return static_cast<int32_t>(v);
}

}  // extern "C"
