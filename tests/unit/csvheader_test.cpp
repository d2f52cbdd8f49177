/*
 * Tests readHeaderRow and asksOneColumnTwice. readHeaderRow picks a CSV header's separator and the
 * columns for x, y and the height, by recognised names or from --columns, and explains in words
 * why a header cannot be used. asksOneColumnTwice flags --columns lists that name one column twice
 * before any header is seen. Each test walks a table of cases under SCOPED_TRACE, so a failure
 * names its input.
 */
#include "converter/reading/csvheader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One header and what reading it must yield. The columns are zero-based, in the role order x, y,
// height, and names keeps the header's own spelling of each.
struct headerCase {
    std::string header;
    std::vector<std::string> asked;  // --columns, or none
    char separator;
    int columns[3];
    std::string names[3];  // as the header writes them
};

// Real exports' headers: the separator they use, and x, y and the height
// found by name, never by place.
TEST(CsvHeader, FindsTheSeparatorAndTheColumnsByTheirNames) {
    // Where the northing comes first, x takes column 2 and y column 1. Quoted names lose their
    // quotes and any surrounding spaces.
    const headerCase cases[] = {
        {"Punkt;Rechtswert;Hochwert;H\xC3\xB6he;Code", {}, ';', {1, 2, 3},
         {"Rechtswert", "Hochwert", "H\xC3\xB6he"}},
        // Höhe in Latin-1, and capitals in both spellings.
        {"Punkt;RECHTSWERT;HOCHWERT;H\xF6he;Code", {}, ';', {1, 2, 3}, {"RECHTSWERT", "HOCHWERT", "H\xF6he"}},
        {"Nr;Hochwert;Rechtswert;H\xC3\x96HE", {}, ';', {2, 1, 3}, {"Rechtswert", "Hochwert", "H\xC3\x96HE"}},
        {"Nr;N;E;H\xD6HE", {}, ';', {2, 1, 3}, {"E", "N", "H\xD6HE"}},
        {"id,x,y,elev", {}, ',', {1, 2, 3}, {"x", "y", "elev"}},
        {"\"Northing\",\"Easting\",\"Elevation\"", {}, ',', {1, 0, 2},
         {"Easting", "Northing", "Elevation"}},
        {"LONGITUDE;LATITUDE;Altitude", {}, ';', {0, 1, 2}, {"LONGITUDE", "LATITUDE", "Altitude"}},
        {"Easting (m)\tNorthing (m)\tZ [m]\t\"code, \"\"long\"\"\"", {}, '\t', {0, 1, 2},
         {"Easting (m)", "Northing (m)", "Z [m]"}},
        {" lon , \" lat \" ,  hoehe  ", {}, ',', {0, 1, 2}, {"lon", "lat", "hoehe"}},
        // Commas inside quotes do not count; a tie goes to the tab, then ';'.
        {"\"a,b,c,d,e\";x;y;z", {}, ';', {1, 2, 3}, {"x", "y", "z"}},
        {"x;y;z;a,b,c,d", {}, ';', {0, 1, 2}, {"x", "y", "z"}},
        {"a;b;c;d\tx\ty\tz", {}, '\t', {1, 2, 3}, {"x", "y", "z"}},
        // --columns: names compared as the header's are, or numbers.
        {"a,b,c,d", {"b", "D", "C"}, ',', {1, 3, 2}, {"b", "d", "c"}},
        {"Easting (m);y;Z [m]", {"EASTING", "y", "z"}, ';', {0, 1, 2}, {"Easting (m)", "y", "Z [m]"}},
        {"x,y,z,h", {"1", "2", "4"}, ',', {0, 1, 3}, {"x", "y", "h"}},
    };
    for (const headerCase& c : cases) {
        SCOPED_TRACE(c.header);
        lineLayout layout;
        std::array<std::string, 3> names;
        // An empty string means success; anything else is the message shown to the user.
        ASSERT_EQ(readHeaderRow(c.header, c.asked, layout, names), "");
        EXPECT_EQ(layout.separator, c.separator);
        // decimalComma must be set exactly when the separator is not a comma, in every case.
        EXPECT_EQ(layout.decimalComma, c.separator != ',');
        for (int role = 0; role < 3; ++role) {
            EXPECT_EQ(layout.columns[role], c.columns[role]) << "role " << role;
            EXPECT_EQ(names[static_cast<std::size_t>(role)], c.names[role]) << "role " << role;
        }
    }
}

// Covers the ways a header fails: a role with no matching column or with several, broken quoting,
// and --columns values that clash, are unknown, are ambiguous or are out of range.
TEST(CsvHeader, ARoleWithoutOneColumnListsTheHeaderAndSuggestsColumns) {
    struct Case { std::string header; std::vector<std::string> asked; std::string error; };
    // Each error lists the header's columns numbered from 1, with an empty field shown as two
    // quotes. Where it can, it suggests a --columns value. With two height columns the suggestion
    // takes the first, as e,n,h does.
    const Case cases[] = {
        {"Punkt;RW;HW;H\xC3\xB6he [m];Code", {},
         "the header names no column for x or y (1: Punkt, 2: RW, 3: HW, 4: H\xC3\xB6he [m], "
         "5: Code); say which to read with --columns, such as --columns 1,2,H\xC3\xB6he"},
        {"id,x,y,elev,z", {},
         "the header names 2 columns for the height (1: id, 2: x, 3: y, 4: elev, 5: z); say "
         "which to read with --columns, such as --columns x,y,elev"},
        {"h,z,\"total station\",e,,n", {},
         "the header names 2 columns for the height (1: h, 2: z, 3: total station, 4: e, "
         "5: \"\", 6: n); say which to read with --columns, such as --columns e,n,h"},
        // A missing role takes a column no known name claims; a name that
        // --columns cannot give as it is becomes its number.
        {"\"point id\",\"z (m)\",Z,code", {},
         "the header names no column for x or y and 2 columns for the height (1: point id, "
         "2: z (m), 3: Z, 4: code); say which to read with --columns, such as --columns 1,4,2"},
        {"x y z", {},
         "the header names no column for x, y or the height (1: x y z); a CSV list needs three "
         "columns; for x y z lines, use --format xyz"},
        {"x,y", {},
         "the header names no column for the height (1: x, 2: y); a CSV list needs three "
         "columns; for x y z lines, use --format xyz"},
        {"x,y,\"z", {}, "a line end inside quotes"},
        {"x,\"y\"z,h", {}, "field 2 goes on after its closing quote"},
        {"E,N,H", {"N", "2", "H"},
         "--columns 'N' and '2' are both column 2; x, y and the height need three different "
         "columns"},
        {"x,y,Z [m],z (ft)", {"x", "y", "z"},
         "--columns names 'z', which columns 3 and 4 of the header have; give its number"},
        {"x,y,z", {"x", "y", "height"}, "--columns names 'height', which the header does not have"},
        {"x,y,z", {"1", "2", "4"}, "--columns asks for column 4, and the header has 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        lineLayout layout;
        std::array<std::string, 3> names;
        // Only the message is checked here; layout and names are left unexamined on failure.
        EXPECT_EQ(readHeaderRow(c.header, c.asked, layout, names), c.error);
    }
}

TEST(CsvHeader, ColumnsAskedTwiceByNumberOrByNamesAlike) {
    struct Case { std::vector<std::string> asked; bool twice; };
    // Names are compared as the header's are: case is ignored, also for ö and Ö, and a unit such
    // as [m] is dropped, so x and X [m] clash. 2 and 02 are the same number. A number and a name
    // never count as the same column, since only the header can relate them.
    const Case cases[] = {
        {{"E", "E", "H"}, true},       {{"2", "2", "3"}, true},  {{"2", "02", "3"}, true},
        {{"x", "X [m]", "z"}, true},   {{"E", "N", "h\xC3\x96he"}, false},
        {{"h\xC3\xB6he", "N", "H\xC3\x96HE"}, true},
        // Only the header can tell whether a name is a number's column.
        {{"E", "2", "H"}, false},      {{"1", "2", "3"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked[0] + "," + c.asked[1] + "," + c.asked[2]);
        EXPECT_EQ(asksOneColumnTwice(c.asked), c.twice);
    }
}

}  // namespace
