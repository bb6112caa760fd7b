// The date formatter: short dates in the country's field order, long dates
// with weekday and month names from the message catalog, and times with or
// without seconds on a 12- or 24-hour clock.
//
// The country settings are one per process; the graphical programs fill them
// with the defaults at start-up and reset them at exit. A formatter is
// initialised for one time record, used, and destroyed.
//
// Threads: the country settings are process-wide and set at start-up; a
// formatter belongs to one thread.
#pragma once

#include <cstdint>

#include "foundation/time_record.h"

struct DATEFMT_COUNTRY {
  std::uint32_t filled;
  std::uint8_t reserved1[7];
  std::uint16_t dateOrder;  // 0 month, day, year; 1 day, month, year; 2 year, month, day
  char currency[5];
  char thousands[2];
  char decimal[2];
  char dateSeparator[2];
  char timeSeparator[2];
  char morning[5];
  char afternoon[5];
  std::uint8_t currencyFormat;
  std::uint8_t currencyDigits;
  std::uint8_t clock24;
  std::uint8_t reserved2[4];
  char listSeparator[2];
  std::uint8_t reserved3[10];
};

struct DATEFMT {
  PTM time;
  std::uint32_t fourDigitYear;
  std::uint32_t seconds;
  char timeSeparator[2];
  char dateSeparator[2];
  char listSeparator[2];
  char morning[5];
  char afternoon[5];
  std::uint16_t dateOrder;
  std::int32_t monthNameBase;
  std::int32_t weekdayNameBase;
  std::uint8_t clock24;
};

// Buffers for the texts: a short date or a time fits in 24 bytes; a long
// date with two 31-character names in 96.
constexpr int DATEFMT_BUFFER_SIZE = 128;

DATEFMT_COUNTRY* DATEFMT_DefaultCountry();
void DATEFMT_ResetCountry();
DATEFMT_COUNTRY* DATEFMT_GetCountry();

void DATEFMT_Init(DATEFMT* formatter, const PTM* time, std::uint32_t four_digit_year,
                  std::uint32_t seconds);
void DATEFMT_Destroy(DATEFMT* formatter);
void DATEFMT_SetNameIds(DATEFMT* formatter, std::int32_t month_base, std::int32_t weekday_base);

// Each writes into buffer (DATEFMT_BUFFER_SIZE bytes) and returns it.
char* DATEFMT_FormatDate(const DATEFMT* formatter, char* buffer);
char* DATEFMT_FormatTime(const DATEFMT* formatter, char* buffer);
char* DATEFMT_FormatLongDate(const DATEFMT* formatter, char* buffer);
char* DATEFMT_FormatDateTime(const DATEFMT* formatter, char* buffer, int long_form);

bool DATEFMT_IsMorning(const DATEFMT* formatter);
bool DATEFMT_Is24Hour(const DATEFMT* formatter);
