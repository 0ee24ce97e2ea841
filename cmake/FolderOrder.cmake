# The folders of gateway/ from the top down: each uses only those after it
# (gateway/'s own files, the run sequence, stand above them all). doc/design.md
# lists them in the same order in its layout; a test compares the two.
set(FOLDER_ORDER
  gateway/check
  gateway/transfer
  gateway/log
  gateway/config
  gateway/fileops
  gateway/journal
  gateway/fido
  gateway/errors
  gateway/screen
  gateway/helpers)
