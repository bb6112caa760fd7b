/*
 * Turns an agent code into one English sentence, by searching a constant table that pairs codes
 * with texts. The table is never written and the lookup keeps no state, so threads may call it at
 * the same time without a lock.
 */
#include "platform/sms/tsa_errors.h"

namespace qv::sms {

namespace {

struct CodeText {
  std::int32_t code;
  // Points at a string literal, so it stays valid for the whole run and nobody frees it.
  const char* text;
};

// Rows may stand in any order while each code appears once: the search takes the first match, and
// a second row for the same code would compile but never be reached.
constexpr CodeText kTexts[] = {
    {kTsaErrBadArgument, "A required argument of the target service call is missing."},
    {kTsaErrLoginFailed, "The user name or password is not accepted by the target service."},
    {kTsaErrNotLoggedIn, "No target service is logged in on this agent connection."},
    {kTsaErrNoTargetService, "The target service agent does not serve this target service."},
    {kTsaErrNoResource, "The target service has no resource of this name."},
    {kTsaErrAccess, "The file system refused access to the data set."},
    {kTsaErrBadHandle, "The scan or data-set handle is not known to the target service."},
    {kTsaErrDirectoryPresent, "The directory already exists."},
    {kTsaErrAlreadyLoggedIn, "A target service is already logged in on this agent connection."},
    {kTsaErrExists, "The data set exists and was not replaced."},
    {kTsaErrNoSuchDataSet, "The data set does not exist."},
    {kTsaErrNoMoreDataSets, "There are no further data sets."},
    {kTsaErrNoMoreNameSpaces, "There are no further name spaces."},
    {kTsaErrBadName, "A name component is empty, \".\", \"..\" or holds a NUL or \"/\"."},
    {kTsaErrNameTooLong, "The name has more than 255 components or a component is too long."},
    {kTsaErrWriteFailed, "The data set could not be written (the disk is full or failed)."},
    {kTsaErrOutsideRoot,
     "The name leads outside the resource or through a symbolic link and is refused."},
    {kTsaErrBadMode, "The open mode is not known to the target service."},
    {kTsaErrBadStream, "The data written is not a valid data-set stream."},
    {kTsaErrIo, "The file system failed."},
    {kTsaErrNoName, "The data set has no name."},
    {kTsaErrNotParent, "A parent of the data set is not a directory."},
    {kTsaErrUnreachable, "The target service agent cannot be reached."},
    {kTsaErrProtocol, "The target service agent answered with a malformed message."},
    {kTsaErrConfig, "The target service agent's settings cannot be read or written."},
    {kTsaErrTooMany, "The target service agent has too many data sets, scans or connections open."},
};

}  // namespace

const char* tsa_error_text(std::int32_t code) {
  // A linear scan: kTsaErrIo, for example, passes the rows above its own and returns "The file
  // system failed."
  for (const CodeText& t : kTexts)
    if (t.code == code) return t.text;
  // A code without a row gives an empty string, not null, so the result can be printed unchecked.
  return "";
}

}  // namespace qv::sms
