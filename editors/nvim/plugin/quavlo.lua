-- SPDX-License-Identifier: MIT
-- Starts quavlo's language server (quavlo --lsp) for song files (filetype quavlo) in
-- neovim 0.7 and later: one client for all of them. vim.g.quavlo_lsp_cmd sets the command
-- ({ 'quavlo', '--lsp' }); vim.g.quavlo_lsp_disable turns it off.
if vim.g.loaded_quavlo_lsp then
  return
end
vim.g.loaded_quavlo_lsp = true

local client_id = nil

vim.api.nvim_create_autocmd('FileType', {
  pattern = 'quavlo',
  callback = function(args)
    if vim.g.quavlo_lsp_disable then
      return
    end
    local cmd = vim.g.quavlo_lsp_cmd or { 'quavlo', '--lsp' }
    if vim.fn.executable(cmd[1]) ~= 1 then
      return
    end
    if not client_id or not vim.lsp.get_client_by_id(client_id) then
      client_id = vim.lsp.start_client({
        name = 'quavlo',
        cmd = cmd,
        root_dir = vim.fn.getcwd(),
      })
    end
    if client_id then
      vim.lsp.buf_attach_client(args.buf, client_id)
    end
  end,
})
