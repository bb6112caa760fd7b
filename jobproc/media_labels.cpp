/*
 * Turns what drives, opened media and loader elements report into a class tag plus a name, and
 * compares two such labels. Sources with a text go through MUM_LabelFromText and blank media
 * mostly through MUM_LabelForBlank, so the tag rules sit in one place; set_label does the writing
 * for both. A drive is asked for its own state first and its medium is opened when it reports
 * none, while an element is judged from its stored flags. Errors from the driver end here as a tag
 * or a false result.
 */
#include "jobproc/media_labels.h"

#include <strings.h>
#include <cstring>

#include "drivers/corvitch/autoloader.h"
#include "drivers/fenmoth/media_driver.h"
#include "foundation/error_record.h"
#include "scsi/media_changer.h"

namespace {

// Clears before filling because MUM_StrNCat appends. A null name becomes an empty one.
void set_label(MEDIA_LABEL* label, const char* tag, const char* name) {
  MUM_ClearLabel(label);
  MUM_StrNCat(label->tag, tag, MEDIA_LABEL_TAG_LENGTH);
  MUM_StrNCat(label->name, name ? name : "", MEDIA_LABEL_NAME_LENGTH);
}

bool tag_is(const MEDIA_LABEL* label, const char* tag) {
  return std::strncmp(label->tag, tag, MEDIA_LABEL_TAG_LENGTH) == 0;
}

}  // namespace

void MUM_LabelFromText(MEDIA_LABEL* label, const char* text, std::uint32_t format_kind) {
  if (!text) text = "";
  const std::size_t n = std::strlen(text);
  // The length test comes first so that text[6] exists. For example, "{TAPE_}MONDAY" splits into
  // tag "{TAPE_}" and name "MONDAY".
  if (n >= 7 && text[0] == '{' && text[6] == '}') {
    char tag[8] = {};
    std::memcpy(tag, text, 7);
    const char* name = text + 7;
    if (std::strcmp(tag, MUM_TAG_THIRD_PARTY) == 0 && std::strcmp(name, "FOREIGN") != 0)
      std::memcpy(tag, MUM_TAG_EXPORT, 7);
    set_label(label, tag, name);
    return;
  }
  set_label(label, format_kind == 1 ? MUM_TAG_SIDF : MUM_TAG_UNKNOWN, text);
}

void MUM_LabelForBlank(MEDIA_LABEL* label, std::uint32_t format_kind) {
  set_label(label,
            format_kind == 0   ? MUM_TAG_BLANK
            : format_kind == 1 ? MUM_TAG_SIDF_BLANK
                               : MUM_TAG_UNKNOWN,
            "");
}

void MUM_ClassifyDriveMedium(MEDIA_LABEL* label, MEDIA_VOLUME* medium) {
  char text[64] = {};
  ERRREC* e = MD_ReadMediumLabel(medium, text);
  // The code is copied out before the error is deleted, since the choice of tag below depends on
  // it.
  const std::uint32_t code = e ? e->code : 0;
  EH_Delete(e);
  if (code == 0)
    MUM_LabelFromText(label, text, MD_MediumFormatKind(medium));
  else if (code == MD_ERR_BLANK)
    MUM_LabelForBlank(label, MD_MediumFormatKind(medium));
  else if (code == MD_ERR_UNFORMATTED)
    set_label(label, MUM_TAG_UNFORMATTED, "");
  else
    set_label(label, MUM_TAG_UNKNOWN, "");
}

bool MUM_LabelOfDrive(MEDIA_LABEL* label, MEDIA_DRIVE* drive) {
  if (!MD_DriveHasMedium(drive, 0, 0)) {
    ERRREC* e = nullptr;
    MEDIA_VOLUME* m = MD_OpenDriveMedium(drive, 1, &e);
    EH_Delete(e);
    if (!m) return false;
    MUM_ClassifyDriveMedium(label, m);
    return true;
  }
  // Unformatted is tested before blank, and the label text is read only when neither applies.
  if (!MD_DriveFormatted(drive)) {
    set_label(label, MUM_TAG_UNFORMATTED, "");
  } else if (MD_DriveBlank(drive)) {
    MUM_LabelForBlank(label, MD_DriveFormatKind(drive));
  } else {
    char text[64] = {};
    MD_DriveLabelText(drive, text);
    MUM_LabelFromText(label, text, MD_DriveFormatKind(drive));
  }
  return true;
}

void MUM_ClassifyElement(MEDIA_LABEL* label, const LOADER_ELEMENT* element) {
  // The order of tests matters: a cleaning cartridge is named as such even if its label is not
  // known, and an unknown label wins over an exception.
  if (element->cleaning) {
    set_label(label, MUM_TAG_CLEANING, "");
    return;
  }
  if (!element->label_known) {
    set_label(label, MUM_TAG_UNFORMATTED, "");
    return;
  }
  if (element->exception) {
    set_label(label, MUM_TAG_UNKNOWN, "");
    return;
  }
  if (!element->blank) {
    MUM_LabelFromText(label, element->label_text, 1);
    return;
  }
  // This tag stands unless the element is a drive whose medium opens; then the medium's format
  // kind decides, so kind 0 turns it into the plain blank tag.
  set_label(label, MUM_TAG_SIDF_BLANK, "");
  if (element->changer && MC_IsDataTransferElement(element->changer, element->address) &&
      element->first) {
    if (MEDIA_DRIVE* d = AL_ElementDrive(element)) {
      ERRREC* e = nullptr;
      if (MEDIA_VOLUME* m = MD_OpenDriveMedium(d, 1, &e))
        MUM_LabelForBlank(label, MD_MediumFormatKind(m));
      EH_Delete(e);
    }
  }
}

bool MUM_LabelsCorrespond(const MEDIA_LABEL* wanted, const MEDIA_LABEL* found) {
  if (tag_is(wanted, MUM_TAG_CLEANING) && tag_is(found, MUM_TAG_CLEANING)) return true;
  // Media of these classes match by tag alone, whatever their names. The others need the same tag
  // and the same name, ignoring case.
  for (const char* t : {MUM_TAG_SIDF_BLANK, MUM_TAG_BLANK, MUM_TAG_UNFORMATTED, MUM_TAG_UNKNOWN})
    if (tag_is(wanted, t) && tag_is(found, t)) return true;
  return std::strncmp(wanted->tag, found->tag, MEDIA_LABEL_TAG_LENGTH) == 0 &&
         strncasecmp(wanted->name, found->name, MEDIA_LABEL_NAME_LENGTH) == 0;
}
