/*
 * Converts brands and cross-brand equivalents to and from their JSON forms, leaving parsing and
 * error reporting to the json helpers.
 */
#include "cv/brand.hpp"

#include "cv/json.hpp"

namespace cv {

json::Read<Brand> read_brand(const json::Value& v, json::VariantOptions options) {
  // read_variant yields an index into kBrandJsonNames, and the cast relies on that array following
  // the enum values 0, 1, 2.
  auto r = json::read_variant(v, kBrandJsonNames, options);
  if (!r) return err(std::move(r).error());
  return static_cast<Brand>(*r);
}

json::Out brand_to_json(Brand b) { return std::string(brand_json_name(b)); }

json::Out equivalent_to_json(const EquivalentOwned& e) {
  json::Out o = json::Out::object();
  o["brand"] = e.brand;
  o["code"] = e.code;
  return o;
}

json::Out equivalents_to_json(std::span<const EquivalentOwned> list) {
  json::Out arr = json::Out::array();
  for (const EquivalentOwned& e : list) arr.push_back(equivalent_to_json(e));
  return arr;
}

json::Read<EquivalentOwned> equivalent_from_json(const json::Value& v, std::string_view record) {
  EquivalentOwned e;
  // Both keys are required; read_record names `record` in its errors and fills e through these
  // pointers.
  const json::Field fields[] = {
      json::field("brand", true, &e.brand, json::read_string),
      json::field("code", true, &e.code, json::read_string),
  };
  if (auto error = json::read_record(v, record, fields)) return err(std::move(*error));
  return e;
}

}  // namespace cv
