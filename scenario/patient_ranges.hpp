#pragma once
// The patient values a run may be given, on the command line or from the live board's page:
// their names, their ranges, and the rule between them.
#include <array>
#include <optional>
#include <string>

#include "scenario/cuff_model.hpp"

namespace scenario {

struct patient_value {
    const char* name;    // as the live board and the waveform's comment name it
    const char* option;  // on the command line
    const char* help;
    double patient::*member;
    double low;
    double high;
};

inline constexpr std::array patient_values{
    patient_value{"systolic_mmhg", "--systolic", "patient's systolic pressure, mmHg (120)",
                  &patient::systolic_mmhg, 60, 250},
    patient_value{"diastolic_mmhg", "--diastolic", "patient's diastolic pressure, mmHg (80)",
                  &patient::diastolic_mmhg, 30, 200},
    patient_value{"heart_rate_bpm", "--heart-rate", "heart rate, beats per minute (72)",
                  &patient::heart_rate_bpm, 30, 220},
};

// How a reason names the values: &patient_value::name or &patient_value::option.
using patient_naming = const char* patient_value::*;

// Why v cannot be the value (outside its range, or not a number); none if it can.
std::optional<std::string> value_refusal(const patient_value& value, double v,
                                         patient_naming naming);

// Why the patient cannot be: a value outside its range, or a diastolic pressure not below
// the systolic; none if it can.
std::optional<std::string> patient_refusal(const patient& person, patient_naming naming);

}  // namespace scenario
