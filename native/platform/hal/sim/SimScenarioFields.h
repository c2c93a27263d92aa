#pragma once

// Reading one field of a scenario file: every value is checked for its type and, for numbers, for
// the range of the field it goes into before it is converted, so that a file can name neither a
// value the conversion would wrap or make undefined nor a type the field does not take. Only the
// scenario loader includes this.

#include "platform/hal/sim/SimScenario.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace quavermint::hal::sim::scenario {

using nlohmann::json;

[[noreturn]] inline void fail(const std::string& what) { throw SimScenarioError("Sim scenario: " + what); }

template <typename T>
struct IsList : std::false_type {};
template <typename E>
struct IsList<std::vector<E>> : std::true_type {};

// A whole number for an integer field: a number too large for the field, even one written with an
// exponent or beyond 64 bits (those come as floating point), is out of range.
template <typename T>
T wholeNumber(const json& value, const std::string& name)
{
    static_assert(sizeof(T) <= 4, "every bound of the field must be exact as a double");
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number != std::trunc(number)) {
            fail(name + " must be a whole number");
        }
        if (!(number >= static_cast<double>(std::numeric_limits<T>::min())
              && number <= static_cast<double>(std::numeric_limits<T>::max()))) {
            fail(name + " is out of range");
        }
        return static_cast<T>(number);
    }
    const bool inRange = value.is_number_unsigned()
        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
        : value.get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())
            && value.get<std::int64_t>() <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
    if (!inRange) {
        fail(name + " is out of range");
    }
    return value.get<T>();
}

// `name` says where the value sits, e.g. devices[0]: "output"[1].
template <typename T>
T convert(const json& value, const std::string& name)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            fail(name + " has the wrong type");
        }
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            fail(name + " has the wrong type");
        }
        return value.get<std::string>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!value.is_number()) {
            fail(name + " has the wrong type");
        }
        return wholeNumber<T>(value, name);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) {
            fail(name + " has the wrong type");
        }
        const double number = value.get<double>();
        if (!(std::abs(number) <= static_cast<double>(std::numeric_limits<T>::max()))) {
            fail(name + " is out of range");
        }
        return static_cast<T>(number);
    } else {
        static_assert(IsList<T>::value, "a scenario field is a bool, string, number or list of them");
        if (!value.is_array()) {
            fail(name + " has the wrong type");
        }
        T list;
        for (std::size_t i = 0; i < value.size(); ++i) {
            list.push_back(convert<typename T::value_type>(value[i], name + "[" + std::to_string(i) + "]"));
        }
        return list;
    }
}

// The field `key` of `object` (a field that is absent or null gives `fallback`). `where` names the
// object, e.g. devices[0].
template <typename T>
T field(const json& object, const char* key, T fallback, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    return convert<T>(*it, where + ": \"" + key + "\"");
}

// A field that must lie in [least, most] (`fallback` is taken as it is).
template <typename T>
T fieldWithin(const json& object, const char* key, T fallback, T least, T most, const std::string& where)
{
    const T value = field<T>(object, key, fallback, where);
    if (value < least || value > most) {
        fail(where + ": \"" + key + "\" must lie between " + std::to_string(least) + " and " + std::to_string(most));
    }
    return value;
}

// The object under `key` (absent or null: an empty one).
inline json objectField(const json& object, const char* key, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return json::object();
    }
    if (!it->is_object()) {
        fail(where + ": \"" + key + "\" must be an object");
    }
    return *it;
}

// The list under `key` (absent or null: an empty one).
inline json listField(const json& object, const char* key, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return json::array();
    }
    if (!it->is_array()) {
        fail(where + ": \"" + key + "\" must be a list");
    }
    return *it;
}

} // namespace quavermint::hal::sim::scenario
