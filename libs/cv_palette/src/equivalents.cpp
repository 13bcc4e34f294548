// The cross-reference table between the three brands and the equivalents lookup.

#include <array>
#include <cstddef>

#include "cv/equivalents.hpp"
#include "cv/palette.hpp"

namespace cv {
namespace {

// In table order; the first row holding a code in a column counts for that code.
// Row 13 (DMC 3865) has no Madeira code. One row a line, so that a row is found by its number.
// clang-format off
constexpr std::array<CrossReferenceRow, 138> kCrossReference = {{
    {"blanc", "2", "2402"},
    {"ecru", "387", "2404"},
    {"B5200", "1", "2401"},
    {"310", "403", "2400"},
    {"3799", "236", "1713"},
    {"413", "236", "1713"},
    {"414", "235", "1801"},
    {"415", "398", "1803"},
    {"762", "234", "1804"},
    {"317", "400", "1714"},
    {"318", "399", "1802"},
    {"535", "401", "1809"},
    {"3865", "2", std::nullopt},
    {"646", "8581", "1812"},
    {"647", "1040", "1813"},
    {"648", "900", "1814"},
    {"321", "9046", "0510"},
    {"498", "1005", "0511"},
    {"304", "1006", "0511"},
    {"816", "1005", "0512"},
    {"815", "43", "0513"},
    {"814", "45", "0514"},
    {"666", "46", "0210"},
    {"349", "13", "0212"},
    {"350", "11", "0213"},
    {"351", "10", "0214"},
    {"352", "9", "0303"},
    {"353", "6", "0304"},
    {"899", "38", "0505"},
    {"335", "38", "0506"},
    {"326", "59", "0508"},
    {"3328", "1024", "0406"},
    {"760", "1022", "0405"},
    {"761", "1021", "0404"},
    {"3713", "1020", "0502"},
    {"819", "271", "0501"},
    {"818", "23", "0502"},
    {"776", "24", "0503"},
    {"962", "75", "0609"},
    {"961", "76", "0610"},
    {"963", "73", "0608"},
    {"601", "63", "0705"},
    {"600", "59", "0704"},
    {"3801", "1098", "0411"},
    {"891", "35", "0411"},
    {"892", "33", "0412"},
    {"893", "27", "0413"},
    {"894", "26", "0414"},
    {"740", "316", "0202"},
    {"741", "304", "0201"},
    {"742", "303", "0114"},
    {"743", "302", "0113"},
    {"744", "301", "0112"},
    {"745", "300", "0111"},
    {"725", "305", "0108"},
    {"726", "295", "0109"},
    {"727", "293", "0110"},
    {"972", "298", "0107"},
    {"973", "297", "0105"},
    {"444", "291", "0106"},
    {"307", "289", "0104"},
    {"676", "891", "2208"},
    {"677", "886", "2207"},
    {"699", "923", "1303"},
    {"700", "228", "1304"},
    {"701", "227", "1305"},
    {"702", "226", "1306"},
    {"703", "238", "1307"},
    {"704", "256", "1308"},
    {"905", "257", "1412"},
    {"906", "256", "1411"},
    {"907", "255", "1410"},
    {"470", "267", "1502"},
    {"471", "266", "1501"},
    {"472", "253", "1414"},
    {"987", "244", "1403"},
    {"988", "243", "1402"},
    {"989", "242", "1401"},
    {"319", "1044", "1313"},
    {"320", "215", "1311"},
    {"367", "216", "1312"},
    {"368", "214", "1310"},
    {"369", "1043", "1309"},
    {"501", "878", "1704"},
    {"502", "877", "1703"},
    {"503", "876", "1702"},
    {"504", "1042", "1701"},
    {"336", "150", "1007"},
    {"823", "152", "1008"},
    {"311", "148", "1007"},
    {"312", "979", "1005"},
    {"322", "978", "1004"},
    {"334", "977", "1003"},
    {"3325", "129", "1002"},
    {"775", "128", "1001"},
    {"820", "134", "0904"},
    {"796", "133", "0913"},
    {"797", "132", "0912"},
    {"798", "131", "0911"},
    {"799", "136", "0910"},
    {"800", "144", "0908"},
    {"809", "130", "0909"},
    {"517", "162", "1106"},
    {"518", "1039", "1105"},
    {"519", "1038", "1105"},
    {"747", "158", "1104"},
    {"3760", "162", "1106"},
    {"924", "851", "1706"},
    {"926", "850", "1707"},
    {"927", "849", "1708"},
    {"928", "274", "1709"},
    {"938", "381", "2005"},
    {"898", "360", "2006"},
    {"801", "359", "2007"},
    {"433", "358", "2008"},
    {"434", "310", "2009"},
    {"435", "365", "2010"},
    {"436", "363", "2011"},
    {"437", "362", "2012"},
    {"738", "361", "2013"},
    {"739", "387", "2014"},
    {"3371", "382", "2004"},
    {"838", "1088", "2005"},
    {"839", "1086", "1913"},
    {"840", "1084", "1912"},
    {"841", "1082", "1911"},
    {"842", "1080", "1910"},
    {"950", "4146", "2305"},
    {"951", "1010", "2308"},
    {"754", "1012", "0305"},
    {"945", "881", "2313"},
    {"402", "1047", "2307"},
    {"3863", "379", "1913"},
    {"3862", "358", "2008"},
    {"3864", "376", "1909"},
    {"420", "374", "2104"},
    {"422", "372", "2102"},
    {"869", "944", "2105"},
}};
// clang-format on

const CrossReferenceRow* find_row(Brand source, std::string_view code) {
  // A linear scan in table order returns the first match, so a code repeated in a column resolves
  // to its earliest row: Anchor 2 finds the blanc row, not the 3865 row. Rows with no code in the
  // source column are skipped.
  for (const CrossReferenceRow& row : kCrossReference) {
    const std::optional<std::string_view> c = row.code(source);
    if (c && codes_equal_ignore_case(*c, code)) return &row;
  }
  return nullptr;
}

}  // namespace

// The DMC column is always filled, so a DMC request always yields a code.
std::optional<std::string_view> CrossReferenceRow::code(Brand brand) const {
  switch (brand) {
    case Brand::Dmc: return dmc;
    case Brand::Anchor: return anchor;
    case Brand::Madeira: return madeira;
  }
  // Reached only for a value outside the enumerators; no code is returned.
  return std::nullopt;
}

// The span views the constant table, which lives for the whole program.
std::span<const CrossReferenceRow> cross_reference() { return kCrossReference; }

std::vector<SourcedEquivalent> equivalents_with_source(Brand source, std::string_view code) {
  // Both lookups run once, up front, and each may fail on its own: a code can be in the table but
  // not the catalogue, or the other way round.
  const CrossReferenceRow* row = find_row(source, code);
  const StaticThreadColor* source_row = find_in_catalogue(source, code);

  std::vector<SourcedEquivalent> out;
  for (Brand target : kBrands) {
    // Skipping the source leaves at most two entries, in kBrands order.
    if (target == source) continue;
    if (row != nullptr) {
      // A table code wins over colour matching, whatever the nearest catalogue colour would be.
      if (const std::optional<std::string_view> c = row->code(target)) {
        out.push_back({*c, target});
        continue;
      }
    }
    // Without a table code, the catalogue colour nearest the source thread's rgb is used. DMC 3865
    // thus gets a Madeira colour by nearness if it is in the DMC catalogue. With neither a table
    // code nor a source colour, the brand is left out.
    if (source_row != nullptr) {
      // nearest_in_catalogue converts every row of the target catalogue on each call, so each
      // fallback is a full scan.
      out.push_back({nearest_in_catalogue(target, source_row->rgb).code, target});
    }
  }
  return out;
}

std::vector<EquivalentOwned> equivalents_owned(Brand source, std::string_view code) {
  std::vector<EquivalentOwned> out;
  for (const SourcedEquivalent& e : equivalents_with_source(source, code)) {
    // Copies each view into owned strings and swaps the brand for its display name, keeping the
    // order.
    out.push_back({std::string(brand_display_name(e.brand)), std::string(e.code)});
  }
  return out;
}

}  // namespace cv
