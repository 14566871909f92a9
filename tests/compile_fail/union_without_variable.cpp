// expect: Error processing dv note, union didn't have the variable name
// A broken record declaration that must not build.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Dv_Serialization.h"

enum class Cf_Type : uint8_t { ONE = 0, TWO = 1 };
VESK_DV_ENUM(Cf_Type, DV_ENUM(ONE), DV_ENUM(TWO))
struct Cf_One { uint32_t a = 0; };
VESK_DV_RECORD(Cf_One, DV(a, "dv"))
struct Cf_Two { uint32_t b = 0; };
VESK_DV_RECORD(Cf_Two, DV(b, "dv"))
struct Cf_Payload { Cf_One one; Cf_Two two; };


VESK_DV_UNION(Cf_Payload, Cf_Type, DV_ALT(ONE, one), DV_ALT(TWO, two))
struct Cf_Bad { Cf_Type type; Cf_Payload data; };
VESK_DV_RECORD(Cf_Bad, DV(type, "dv"), DV(data, "dv,union"))
