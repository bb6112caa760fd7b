// kestrin: the tape device table (TDRV_c_SupportedDrives).
//
// Rows in their order; the first row whose vendor and product prefix match
// the INQUIRY data wins (SHA_c_MatchDevice), so a row whose prefix starts
// with an earlier row's prefix of the same vendor is reached only by that
// earlier row: "TZ867" by "TZ86", "TZ875" and "TZ877" by "TZ87" (the same
// models), and "SE2000DF" and "SE2000DC" by "SE2000D", which builds the
// 35480 model rather than the C1533 one. The order is the table's own and
// is kept as it stands.
#include "scsi/tape_drive.h"
#include "scsi/tape_models.h"

namespace {

// Wraps a model's New, which answers a TDRV pointer, in a function that answers an SDEV pointer.
// C++ converts a derived pointer to its base, but not a pointer to a function returning one into a
// pointer to a function returning the other, so the New functions can't stand in the table
// themselves. As New is a template argument, each one gets a plain function of its own, and its
// address is a constant the constexpr table can hold.
template <TDRV* (*New)(int, int, SHA*)>
SDEV* ctor(int target, int lun, SHA* adapter) {
  // The conversion to the SDEV base happens here, and a null answer from New stays null.
  return New(target, lun, adapter);
}

// The two revision tests look at the first of the 4 revision bytes.
int revision_at_most_2(const std::uint8_t* revision) { return revision[0] <= '2' ? 1 : 0; }
// This is the exact complement of revision_at_most_2: for any first byte just one of the two
// answers 1, so rows 3 and 4, which share vendor and product, split the "Python" drives without
// gap or overlap. The test compares one character, not a number: a revision starting with '2' goes
// to row 3 and one starting with '3' to row 4, while "10.0" counts as '1' and goes to row 3. A
// letter sorts above '2' and goes to row 4, a space below it and goes to row 3. Change both tests
// together.
int revision_above_2(const std::uint8_t* revision) { return revision[0] > '2' ? 1 : 0; }

// Must stay constexpr, because kTapeDevices is built from its results at compile time. The test
// may be nullptr, as in all rows but 3 and 4, where vendor and product alone can't choose between
// two models.
constexpr SUPPORTED_DEVICE row(const char* vendor, const char* product, SHA_REVISION_TEST test,
                               SHA_DEVICE_CONSTRUCTOR constructor) {
  // The strings are literals in the table, so they live as long as the program whether a row keeps
  // the pointers or the characters.
  return qv::kestrin::device_row(vendor, product, test, constructor);
}

// When adding a row, put a longer prefix before a shorter one of the same vendor: "VIPER 2525"
// stands ahead of "VIPER" and so gets its own model. The blanks inside the strings count as well.
// "EXB-4200 " ends in a space so that it doesn't also take an "EXB-4200c" drive, which would
// otherwise never get to row 34, and the TANDBERG products begin with a space. The numbers at the
// right are row indexes kept by hand, so an inserted row shifts those after it. The end row has to
// remain last.
constexpr SUPPORTED_DEVICE kTapeDevices[] = {
    row("AIWA", "GD-201", nullptr, ctor<TDRVgd201_New>),                   // 0
    row("ARCHIVE", "ANCDA 2750", nullptr, ctor<TDRVancda2750_New>),        // 1
    row("ARCHIVE", "ANCDA 2800", nullptr, ctor<TDRVancda2800_New>),        // 2
    row("ARCHIVE", "Python", revision_at_most_2, ctor<TDRVarchdatA_New>),  // 3
    row("ARCHIVE", "Python", revision_above_2, ctor<TDRVarchdatB_New>),    // 4
    row("ARCHIVE", "IBM4326", nullptr, ctor<TDRVarchdatB_New>),            // 5
    row("ARCHIVE", "4326", nullptr, ctor<TDRVarchdatB_New>),               // 6
    row("ARCHIVE", "4586", nullptr, ctor<TDRVarchdatB_New>),               // 7
    row("ARCHIVE", "VIPER 2525", nullptr, ctor<TDRVviper2525_New>),        // 8
    row("ARCHIVE", "VIPER", nullptr, ctor<TDRVviper_New>),                 // 9
    row("CIPHER", "L826s", nullptr, ctor<TDRVcipher826_New>),              // 10
    row("CIPHER", "T826s", nullptr, ctor<TDRVcipher826_New>),              // 11
    row("CIPHER", "L860s", nullptr, ctor<TDRVcipher860_New>),              // 12
    row("CIPHER", "T860s", nullptr, ctor<TDRVcipher860_New>),              // 13
    row("CONNER", "CTMS", nullptr, ctor<TDRVctms_New>),                    // 14
    row("DEC", "TLZ06", nullptr, ctor<TDRVarchdatB_New>),                  // 15
    row("DEC", "TLZ07", nullptr, ctor<TDRVarchdatB_New>),                  // 16
    row("DEC", "TLZ6", nullptr, ctor<TDRVarchdatB_New>),                   // 17
    row("DEC", "TLZ7", nullptr, ctor<TDRVarchdatB_New>),                   // 18
    row("DEC", "TZ86", nullptr, ctor<TDRVcipher860_New>),                  // 19
    row("DEC", "TZ867", nullptr, ctor<TDRVcipher860_New>),                 // 20
    row("DEC", "THZ02", nullptr, ctor<TDRVcipher860_New>),                 // 21
    row("DEC", "THZ27", nullptr, ctor<TDRVcipher860_New>),                 // 22
    row("DEC", "TZ87", nullptr, ctor<TDRVtz87_New>),                       // 23
    row("DEC", "TZ875", nullptr, ctor<TDRVtz87_New>),                      // 24
    row("DEC", "TZ877", nullptr, ctor<TDRVtz87_New>),                      // 25
    row("DEC", "TZ88", nullptr, ctor<TDRVtz87_New>),                       // 26
    row("DEC", "DLT2000", nullptr, ctor<TDRVtz87_New>),                    // 27
    row("DEC", "DLT2500", nullptr, ctor<TDRVtz87_New>),                    // 28
    row("DEC", "DLT2700", nullptr, ctor<TDRVtz87_New>),                    // 29
    row("DEC", "DLT4", nullptr, ctor<TDRVtz87_New>),                       // 30
    row("EXABYTE", "EXB-2501", nullptr, ctor<TDRVexb2501_New>),            // 31
    row("EXABYTE", "EXB-2502", nullptr, ctor<TDRVexb2502_New>),            // 32
    row("EXABYTE", "EXB-4200 ", nullptr, ctor<TDRVexb4200_New>),           // 33
    row("EXABYTE", "EXB-4200c", nullptr, ctor<TDRVexb4200c_New>),          // 34
    row("EXABYTE", "EXB-8200", nullptr, ctor<TDRVexb8200_New>),            // 35
    row("EXABYTE", "EXB-8500", nullptr, ctor<TDRVexb8500_New>),            // 36
    row("EXABYTE", "8200SX", nullptr, ctor<TDRVexb8200sx_New>),            // 37
    row("EXABYTE", "EXB8500C", nullptr, ctor<TDRVexb8505_New>),            // 38
    row("EXABYTE", "EXB-8505", nullptr, ctor<TDRVexb8505_New>),            // 39
    row("EXABYTE", "IBM-8505", nullptr, ctor<TDRVexb8505_New>),            // 40
    row("EXABYTE", "EXB-8205", nullptr, ctor<TDRVexb8205_New>),            // 41
    row("HP", "HP35470", nullptr, ctor<TDRVhp35470_New>),                  // 42
    row("HP", "HP35480", nullptr, ctor<TDRVhp35480_New>),                  // 43
    row("HP", "C1533", nullptr, ctor<TDRVc1533_New>),                      // 44
    row("HP", "C1553", nullptr, ctor<TDRVc1533_New>),                      // 45
    row("IBM", "HP35480", nullptr, ctor<TDRVhp35480_New>),                 // 46
    row("Legacy", "4000D", nullptr, ctor<TDRVlegacy4000_New>),             // 47
    row("Legacy", "8000D", nullptr, ctor<TDRVlegacy8000_New>),             // 48
    row("MDI", "SE1300D", nullptr, ctor<TDRVhp35470_New>),                 // 49
    row("MDI", "SE2000D", nullptr, ctor<TDRVhp35480_New>),                 // 50
    row("MDI", "SE2000DF", nullptr, ctor<TDRVc1533_New>),                  // 51
    row("MDI", "SE2000DC", nullptr, ctor<TDRVc1533_New>),                  // 52
    row("Q", "DLT4", nullptr, ctor<TDRVtz87_New>),                         // 53
    row("R-BYTE", "RB100", nullptr, ctor<TDRVexb4200_New>),                // 54
    row("R-BYTE", "RB150", nullptr, ctor<TDRVexb4200c_New>),               // 55
    row("SONY", "SDT-2000", nullptr, ctor<TDRVsdt2000_New>),               // 56
    row("SONY", "SDT-4000", nullptr, ctor<TDRVsdt4000_New>),               // 57
    row("SONY", "SDT-5000", nullptr, ctor<TDRVsdt4000_New>),               // 58
    row("SONY", "SDT-5200", nullptr, ctor<TDRVsdt4000_New>),               // 59
    row("STK", "4097", nullptr, ctor<TDRVtz87_New>),                       // 60
    row("STK", "9707", nullptr, ctor<TDRVtz87_New>),                       // 61
    row("TANDBERG", " TDC 3800", nullptr, ctor<TDRVtdc3800_New>),          // 62
    row("TANDBERG", " TDC 4100", nullptr, ctor<TDRVtdc4100_New>),          // 63
    row("TANDBERG", " IBM 4100", nullptr, ctor<TDRVibm4100_New>),          // 64
    row("TANDBERG", " TDC 4200", nullptr, ctor<TDRVtdc4200_New>),          // 65
    row("TANDBERG", " TDC 4222", nullptr, ctor<TDRVtdc4222_New>),          // 66
    row("WangDAT", "Model 1300", nullptr, ctor<TDRVwangdat1300_New>),      // 67
    row("WangDAT", "Model 3100", nullptr, ctor<TDRVwangdat1300_New>),      // 68
    row("WangDAT", "Model 2600", nullptr, ctor<TDRVwangdat2600_New>),      // 69
    row("WangDAT", "Model 3200", nullptr, ctor<TDRVlegacy4000_New>),       // 70
    row("WangDAT", "Model 3300DX", nullptr, ctor<TDRVlegacy8000_New>),     // 71
    row("WangDAT", "Model 3400DX", nullptr, ctor<TDRVlegacy8000_New>),     // 72
    row("WANGTEK ", "5150ES", nullptr, ctor<TDRVviper_New>),               // 73
    row("WANGTEK ", "5525ES", nullptr, ctor<TDRVwt5525_New>),              // 74
    row("WANGTEK ", "51000", nullptr, ctor<TDRVwt51000_New>),              // 75
    row("WANGTEK ", "9500", nullptr, ctor<TDRVwt9500_New>),                // 76
    qv::kestrin::end_row(),                                                // 77
};

}  // namespace

// Answers a bare pointer without a count, so a reader finds the end by the closing end_row entry.
// The array is constant and has static storage: the pointer stays valid for the whole run, and the
// caller neither frees nor changes it.
const SUPPORTED_DEVICE* TDRV_c_SupportedDrives() { return kTapeDevices; }
