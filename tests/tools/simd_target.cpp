// Prints the SIMD targets compiled into the program and the one that dynamic
// dispatch chooses on this CPU. When ZARVENA_EXPECTED_SIMD_TARGET names a
// target, fails unless dispatch chooses that one: a run meant for one CPU
// model that got another would otherwise pass unnoticed.

#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main()
{
    std::string compiled;
    for (std::int64_t targets = HWY_TARGETS; targets != 0; targets &= targets - 1)
        compiled += std::string(compiled.empty() ? "" : " ") + hwy::TargetName(targets & -targets);
    const std::vector<std::int64_t> usable = hwy::SupportedAndGeneratedTargets();
    const std::string chosen = usable.empty() ? "none" : hwy::TargetName(usable.front());
    std::printf("compiled: %s\ndispatched: %s\n", compiled.c_str(), chosen.c_str());

    const char* expected = std::getenv("ZARVENA_EXPECTED_SIMD_TARGET");
    if (expected != nullptr && *expected != '\0' && chosen != expected) {
        std::fprintf(stderr, "expected dispatch to %s, got %s\n", expected, chosen.c_str());
        return 1;
    }
    return 0;
}
