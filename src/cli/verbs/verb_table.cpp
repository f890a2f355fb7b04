/*
 * Gathers the verbs by address alone, which is a constant, so the table does not depend on the
 * order in which they are initialised.
 */
#include "cli/verbs/verb.h"

namespace corvale::cli {

extern const Verb kStatusVerb;
extern const Verb kUpdateVerb;
extern const Verb kListVerb;
extern const Verb kInspectVerb;

namespace {

constexpr const Verb* kVerbs[] = {
    &kStatusVerb,
    &kUpdateVerb,
    &kListVerb,
    &kInspectVerb,
};

}  // namespace

std::span<const Verb* const> Verbs() { return kVerbs; }

const Verb& DefaultVerb() { return kUpdateVerb; }

}  // namespace corvale::cli
