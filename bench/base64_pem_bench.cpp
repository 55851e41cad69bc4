// Time of Base64EncodePem (base64 with a line break after every 64 characters) against
// the plain encoding, for inputs of 1, 4 and 16 MiB (or the sizes in MiB given as
// arguments). Each size runs `KAVELO_BENCH_RUNS` times (default 3); the table shows the
// fastest and the slowest run in seconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sdk_samples/Base64.h"

namespace {

std::string RandomBytes(size_t n) {
    std::string bytes(n, '\0');
    uint32_t state = 0x12345678u;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    return bytes;
}

// Fastest and slowest of `runs` calls; each result's length is checked against `expected`.
std::pair<double, double> Time(int runs, size_t expected,
                               const std::function<std::string()>& encode) {
    double fastest = 1e30, slowest = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::string out = encode();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (out.size() != expected) {
            std::fprintf(stderr, "unexpected length %zu, wanted %zu\n", out.size(), expected);
            std::exit(1);
        }
        fastest = std::min(fastest, seconds);
        slowest = std::max(slowest, seconds);
    }
    return {fastest, slowest};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(size_t(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty())
        sizes = {1, 4, 16};
    const char* runsText = std::getenv("KAVELO_BENCH_RUNS");
    const int runs = runsText != nullptr && std::atoi(runsText) > 0 ? std::atoi(runsText) : 3;

    std::printf("%8s %6s %22s %22s\n", "MiB", "runs", "plain s (min-max)", "pem s (min-max)");
    for (size_t mib : sizes) {
        const std::string data = RandomBytes(mib << 20);
        const size_t plain = (data.size() + 2) / 3 * 4;
        const size_t pem = plain + (plain > 0 ? (plain - 1) / 64 : 0);
        const auto p = Time(runs, plain, [&] { return Base64Encode(data, false); });
        const auto q = Time(runs, pem, [&] { return Base64EncodePem(data); });
        std::printf("%8zu %6d %10.4f-%-10.4f  %10.4f-%-10.4f\n", mib, runs, p.first, p.second,
                    q.first, q.second);
        std::fflush(stdout);
    }
    return 0;
}
