" SPDX-License-Identifier: MIT
" A song file is written back as the player reads it: Windows-1252 with CR LF line ends.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1
if &l:modifiable
  setlocal fileformat=dos fileencoding=cp1252
endif
let b:undo_ftplugin = "setlocal fileformat< fileencoding<"
