" SPDX-License-Identifier: MIT
" Song files of quavlo (*.dat) are of the filetype quavlo, unless another rule knows them.
autocmd BufNewFile,BufRead *.dat setfiletype quavlo
