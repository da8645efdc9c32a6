// The pages of the site below ListDir: the index page sources.htm (with
// /A), the list pages of the selected areas (index.htm, index2.htm, ...)
// and, with /B, one page per snippet that has a description
// (<project>.htm), each block made from a template in Memo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

extern std::string cFileName;    // the page being written (DOS form)
extern std::int32_t MsgNumber;   // place on the current list page of the next snippet
extern std::int32_t ListErrors;  // areas skipped and pages not written ("Error." lines)

// Writes ListDir\sources.htm: the header, one record per area that the area
// list names, the footer. Console: "Making Area List ..." then "ok." or
// "Error.".
void MakeAreaList();

// Writes the list pages (and with /B the snippet pages) of every selected
// area whose directory exists below ListDir. Console: per area
// "Listing of <ID>: <count> ok.".
void MakeMsgList();

// ListDir\<area>\index.htm for page 1, ListDir\<area>\index<n>.htm after.
std::string FormFileName(std::int32_t n);

void WriteAreaHeader();
void WriteAreaFooter();
void WriteMsgRecord();
void WriteMsgBody();

}  // namespace tov
