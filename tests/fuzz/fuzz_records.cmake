# (to be written: the stand-in host's record reader of each format)
