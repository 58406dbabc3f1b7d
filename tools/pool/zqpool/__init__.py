"""The local GlusterFS pool (tools/pool/pool is its launcher).

  cli        the command line and the commands
  common     constants, messages, files, process identity, pool layout, running on a node
  registry   finding zqreg and writing a node's registry with it
  rootfs     a node's own files on the host (created at 'pool up')
  node_init  a node's PID 1: its root file system, glusterd, reaping
  daemon     the pool daemon and its client side
"""
