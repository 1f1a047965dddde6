#pragma once
// datamonplugin.ext reads the policy file afresh at every policy read. While
// vorn-host delivers a policy, the delivering thread's reads are answered
// from the delivered text instead: the module's refresh then reads one
// complete policy, also while the file is being rewritten (an editor that
// truncates and writes it in pieces leaves a broken file for a moment).
// datamonplugin.ext exports the function below; vorn-host finds it with dlsym.

#include <cstddef>

extern "C" {
// Answers the calling thread's policy reads from `text` (`length` bytes)
// until called with a null `text`. False, with nothing pinned, when `text` is
// not a JSON object.
typedef bool (*VornAnswerPolicyFromFn)(const char* text, size_t length);
}

namespace vorn_host {

inline constexpr char kAnswerPolicyFromExport[] = "VornHostAnswerPolicyFrom";

}  // namespace vorn_host
