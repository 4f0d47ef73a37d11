#include "scenario/patient_ranges.hpp"

#include <cstdio>

namespace scenario {

namespace {

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The rule between the values names them from the table.
static_assert(patient_values[0].member == &patient::systolic_mmhg);
static_assert(patient_values[1].member == &patient::diastolic_mmhg);

}  // namespace

std::optional<std::string> value_refusal(const patient_value& value, double v,
                                         patient_naming naming) {
    // Written so that a NaN fails it.
    if (v >= value.low && v <= value.high) {
        return std::nullopt;
    }
    return std::string{value.*naming} + " is a number in " + number_text(value.low) + ".." +
           number_text(value.high);
}

std::optional<std::string> patient_refusal(const patient& person, patient_naming naming) {
    for (const patient_value& value : patient_values) {
        if (auto reason = value_refusal(value, person.*value.member, naming)) {
            return reason;
        }
    }
    if (person.diastolic_mmhg >= person.systolic_mmhg) {
        return std::string{patient_values[1].*naming} + " must lie below " +
               patient_values[0].*naming;
    }
    return std::nullopt;
}

}  // namespace scenario
