/*
 * Works through a changer's elements for a number of passes and gathers the errors on the way. The
 * short form takes the element count and tag support from the changer and hands them to the long
 * form, which does the loop.
 */
#include "mediajob/ops_loader_exercise.h"

#include "drivers/corvitch/autoloader.h"
#include "jobproc/progress.h"
#include "scsi/media_changer.h"

using namespace qv::mediajob;

ERRREC* VQUT_LoaderExercise(VQUT_OPS* ops, AUTOLOADER* loader, int passes,
                            std::uint32_t element_count, bool alternate_tags,
                            const VQUT_EXERCISE_STEP& step) {
  if (ops->progress) SPUI_Refresh(ops->progress);
  enter_phase(ops, VQUT_PHASE_LOADER_EXERCISE);
  // Declared outside the passes, so the step's state carries over from one pass to the next.
  std::uint32_t state = 0;
  ERRREC* kept = nullptr;
  for (int pass = 1; pass <= passes; ++pass) {
    for (std::uint32_t j = 0; j < element_count; ++j) {
      if (ops->progress) SPUI_Refresh(ops->progress);
      if (ERRREC* cancel = check_cancel(ops)) {
        EH_Append(&cancel, kept);
        show(ops, "Failed");
        return cancel;
      }
      // A negative default drive element matches no index, so nothing is skipped.
      if (static_cast<std::int32_t>(j) == loader->default_drive_element) continue;
      ERRREC* e = step(loader, &state, j, 1);
      // The alternate side is tried only if the primary side went well.
      if (!e && alternate_tags) e = step(loader, &state, j, 0);
      if (!e) continue;
      if (EH_Contains(e, CL_ERR_END_OF_PASS) || EH_Contains(e, MD_ERR_END_OF_PASS)) {
        EH_Delete(e);
        // Leaves the element loop only; errors kept so far stay.
        break;
      }
      if (EH_Contains(e, MD_ERR_ELEMENT_SKIPPED)) {
        EH_Delete(e);
        continue;
      }
      EH_Append(&kept, e);
    }
  }
  show(ops, kept ? "Failed" : "Done");
  return kept;
}

ERRREC* VQUT_LoaderExercise(VQUT_OPS* ops, AUTOLOADER* loader, int passes) {
  MC* changer = loader->changer;
  return VQUT_LoaderExercise(ops, loader, passes, changer->element_count,
                             changer->HasAlternateTags() != 0, AL_ExerciseStep);
}
