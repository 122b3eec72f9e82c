# The X.Org server tree of Xzel-core, built into build/<kind>/xzel/xorg.
# Included from the top CMakeLists.txt before any library: the tree needs
# nothing of ours, and ninja starts the ready step that comes first in its
# file first, so its configure and build (the longest single step) run
# beside our compiles instead of after them.

set(XZEL_TARBALL /usr/src/xorg-server.tar.xz CACHE FILEPATH "The X.Org server source tarball")
set(xorg_dir ${PROJECT_BINARY_DIR}/xzel/xorg)
set(xorg_src ${xorg_dir}/src)
set(xorg_build ${xorg_dir}/build)

# The tree's libraries in Xvfb's order, less its main.
set(xorg_lib_names
  fb/liblibxserver_fb.a mi/liblibxserver_mi.a dix/liblibxserver_dix.a
  composite/liblibxserver_composite.a damageext/liblibxserver_damageext.a
  dbe/liblibxserver_dbe.a randr/liblibxserver_randr.a
  miext/damage/liblibxserver_miext_damage.a render/liblibxserver_render.a
  present/liblibxserver_present.a Xext/liblibxserver_xext.a
  miext/sync/liblibxserver_miext_sync.a xfixes/liblibxserver_xfixes.a
  Xi/liblibxserver_xi.a xkb/liblibxserver_xkb.a record/liblibxserver_record.a
  os/liblibxserver_os.a os/liblibxlibc.a xkb/liblibxserver_xkb_stubs.a
  Xi/liblibxserver_xi_stubs.a glx/liblibxserver_glx.a glx/liblibglxvnd.a)
set(xorg_libs)
foreach(l ${xorg_lib_names})
  list(APPEND xorg_libs ${xorg_build}/${l})
endforeach()
set(XZEL_XVFB ${xorg_build}/hw/vfb/Xvfb)

file(GLOB xorg_patches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/xzel/xorg/*.patch)
add_custom_command(
  OUTPUT ${xorg_dir}/tree.stamp
  BYPRODUCTS ${xorg_libs} ${XZEL_XVFB} ${xorg_build}/include/dix-config.h
  COMMAND bash ${PROJECT_SOURCE_DIR}/xzel/xorg/build-tree.sh ${XZEL_TARBALL}
          ${PROJECT_SOURCE_DIR}/xzel/xorg ${xorg_dir}
  # The folder too: a patch taken away changes no file the command knows.
  DEPENDS ${XZEL_TARBALL} ${PROJECT_SOURCE_DIR}/xzel/xorg/build-tree.sh ${xorg_patches}
          ${PROJECT_SOURCE_DIR}/xzel/xorg
  COMMENT "Building the X.Org server tree"
  USES_TERMINAL)
add_custom_target(xorg_tree DEPENDS ${xorg_dir}/tree.stamp)
