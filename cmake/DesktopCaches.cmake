# Brings the desktop's caches below a data folder up to date: the type database from
# its packages, the menu's type cache from the entries, and the icon cache of a theme
# that has an index. Shared by the install and by the uninstall.cmake it leaves in the
# prefix, beside which it is installed.

function(rb_update_type_cache datadir)
  find_program(RB_UPDATE_MIME update-mime-database)
  if(RB_UPDATE_MIME AND IS_DIRECTORY "${datadir}/mime/packages")
    execute_process(COMMAND "${RB_UPDATE_MIME}" "${datadir}/mime" RESULT_VARIABLE failed)
    if(failed)
      message(WARNING "update-mime-database failed for \"${datadir}/mime\": the types may not be known yet.")
    endif()
  endif()
endfunction()

function(rb_update_menu_cache datadir)
  find_program(RB_UPDATE_DESKTOP update-desktop-database)
  if(RB_UPDATE_DESKTOP AND IS_DIRECTORY "${datadir}/applications")
    execute_process(COMMAND "${RB_UPDATE_DESKTOP}" -q "${datadir}/applications")
  endif()
endfunction()

function(rb_update_icon_cache datadir)
  find_program(RB_UPDATE_ICONS gtk-update-icon-cache)
  if(RB_UPDATE_ICONS AND EXISTS "${datadir}/icons/hicolor/index.theme")
    execute_process(COMMAND "${RB_UPDATE_ICONS}" -q -t -f "${datadir}/icons/hicolor")
  endif()
endfunction()
