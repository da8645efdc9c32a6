// Date settings of the procedural layer: how DateGet() writes a date.
#include "engine/dates.h"
#include "workarea/dbapi.h"

namespace tov {

void SetCentury(bool on) { engine::CurrentDateSettings().century = on; }
void SetCenturyWrap(int year) { engine::CurrentDateSettings().century_wrap = year; }
void SetDateStyle(int style) { engine::CurrentDateSettings().style = style; }

}  // namespace tov
