# A register read whose value is thrown away (`(void)SPI1->DR;`, or the bare
# `SPI1->DR;`) is a read on the chip, with what reading does there (a read of
# SPI1's DR clears RXNE, of the ADC's DR its EOC), and nothing at all on the
# host, where the register is a proxy that reads only when its value is
# taken. The two builds would then do different things, and only a run of
# the chip's image could tell. The firmware takes the value of every read it
# means (SPI_I2S_ReceiveData(SPI1), or a conversion to the register's type
# before the cast); this check finds the others, naming file and line.
#   -DSOURCE=<source tree> -DFOLDERS=<folder;...> (relative to SOURCE; files or folders)
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
set(found "")
foreach(folder ${FOLDERS})
  if(IS_DIRECTORY "${SOURCE}/${folder}")
    file(GLOB_RECURSE files "${SOURCE}/${folder}/*.cpp" "${SOURCE}/${folder}/*.h")
  else()
    set(files "${SOURCE}/${folder}")
  endif()
  foreach(f ${files})
    file(STRINGS "${f}" lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      string(REGEX REPLACE "//.*" "" code "${line}")
      # The statement is the read alone: a peripheral's field (SPI1->DR) or a
      # bit-band pin (PAin(3)), perhaps cast to void.
      if(code MATCHES "(^|[{;])[ \t]*(\\(void\\)[ \t]*|static_cast<void>[ \t]*\\()?[( \t]*([A-Za-z_][A-Za-z0-9_]*[ \t]*->[ \t]*[A-Za-z_][A-Za-z0-9_]*(\\[[^]]*\\])?|P[A-G](in|out)[ \t]*\\([^)]*\\))[) \t]*;")
        file(RELATIVE_PATH rel "${SOURCE}" "${f}")
        string(STRIP "${code}" statement)
        string(APPEND found "${rel}:${n}: `${statement}` reads the register on the chip and nothing on the host\n")
      endif()
    endforeach()
  endforeach()
endforeach()
# Said unwrapped, a read a line, before the error.
if(found)
  message(NOTICE "register reads whose value is thrown away (take the value, e.g. "
                 "SPI_I2S_ReceiveData(SPI1), so that the host reads too):\n${found}")
  message(FATAL_ERROR "register reads thrown away: see above")
endif()
