#include "live/requests.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scenario/patient_ranges.hpp"
#include "scenario/presses.hpp"

namespace live {

namespace {

using json = nlohmann::json;

refused_request bad(const std::string& reason) {
    return {400, reason};
}

// The body as an object with no member but those named; empty bodies read as {}.
std::variant<json, refused_request> object_of(std::string_view body,
                                              const std::vector<const char*>& members) {
    json value = body.empty() ? json::object() : json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        return bad("the body is not JSON");
    }
    if (!value.is_object()) {
        return bad("the body is not a JSON object");
    }
    for (const auto& [key, member] : value.items()) {
        bool known = false;
        for (const char* name : members) {
            known = known || key == name;
        }
        if (!known) {
            return bad("unknown member '" + key + "'");
        }
    }
    return value;
}

// A whole number in [low, high], as JSON writes it without fraction or exponent.
std::optional<std::int64_t> whole_in(const json& value, std::int64_t low, std::int64_t high) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(v) >= low
                   ? std::optional{static_cast<std::int64_t>(v)}
                   : std::nullopt;
    }
    const auto v = value.get<std::int64_t>();
    return v >= low && v <= high ? std::optional{v} : std::nullopt;
}

std::variant<command, refused_request> press(const json& body) {
    press_command press;
    if (body.contains("hold")) {
        if (!body["hold"].is_boolean()) {
            return bad("hold is true or false");
        }
        press.hold = body["hold"].get<bool>();
    }
    if (body.contains("width_us")) {
        if (press.hold) {
            return bad("a held press has no width_us: it ends with /api/release");
        }
        const auto width = whole_in(body["width_us"], 1, scenario::max_press_width_us);
        if (!width) {
            return bad("width_us is a whole number in 1.." +
                       std::to_string(scenario::max_press_width_us));
        }
        press.width_us = *width;
    } else if (!press.hold) {
        press.width_us = scenario::default_press_width_us;
    }
    return press;
}

std::variant<command, refused_request> pace(const json& body) {
    if (!body.contains("speed")) {
        return bad("speed is missing");
    }
    const json& value = body["speed"];
    if (value.is_string() && value.get<std::string>() == "max") {
        return pace_command{max_speed};
    }
    const auto s = whole_in(value, 0, 50);
    if (!s || !is_speed(static_cast<speed>(*s))) {
        return bad("speed is one of 0, 1, 2, 5, 10, 50 or \"max\"");
    }
    return pace_command{static_cast<speed>(*s)};
}

std::variant<command, refused_request> patient(const json& body) {
    if (body.empty()) {
        return bad("no patient value given");
    }
    patient_command change;
    for (std::size_t k = 0; k < scenario::patient_values.size(); ++k) {
        const scenario::patient_value& range = scenario::patient_values[k];
        if (!body.contains(range.name)) {
            continue;
        }
        const json& value = body[range.name];
        const double v = value.is_number() ? value.get<double>() : NAN;
        if (auto reason = scenario::value_refusal(range, v, &scenario::patient_value::name)) {
            return bad(*reason);
        }
        change.values[k] = v;
    }
    if (body.contains("seed")) {
        const json& value = body["seed"];
        if (!value.is_number_unsigned() &&
            !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
            return bad("seed is a non-negative whole number");
        }
        change.seed = value.get<std::uint64_t>();
    }
    return change;
}

// The patient's values by their names, and the seed.
std::vector<const char*> patient_members() {
    std::vector<const char*> members;
    members.reserve(scenario::patient_values.size() + 1);
    for (const scenario::patient_value& value : scenario::patient_values) {
        members.push_back(value.name);
    }
    members.push_back("seed");
    return members;
}

std::variant<command, refused_request> fail(const json& body) {
    if (!body.contains("kind") || !body["kind"].is_string()) {
        return bad("kind is a fault's name, a string");
    }
    return fail_command{body["kind"].get<std::string>()};
}

}  // namespace

std::variant<command, refused_request> parse_request(std::string_view path, std::string_view body) {
    if (body.size() > max_body_bytes) {
        return refused_request{
            413, "the body is larger than " + std::to_string(max_body_bytes) + " bytes"};
    }
    struct route {
        const char* path;
        std::vector<const char*> members;
        std::variant<command, refused_request> (*read)(const json&);
    };
    static const route routes[] = {
        {"/api/press", {"width_us", "hold"}, press},
        {"/api/release",
         {},
         [](const json&) -> std::variant<command, refused_request> { return release_command{}; }},
        {"/api/pace", {"speed"}, pace},
        {"/api/step",
         {},
         [](const json&) -> std::variant<command, refused_request> { return step_command{}; }},
        {"/api/restart",
         {},
         [](const json&) -> std::variant<command, refused_request> { return restart_command{}; }},
        {"/api/patient", patient_members(), patient},
        {"/api/fail", {"kind"}, fail},
    };
    for (const route& r : routes) {
        if (path != r.path) {
            continue;
        }
        auto value = object_of(body, r.members);
        if (auto* refused = std::get_if<refused_request>(&value)) {
            return std::move(*refused);
        }
        return r.read(std::get<json>(value));
    }
    return refused_request{404, "no such path: POST " + std::string{path}};
}

}  // namespace live
