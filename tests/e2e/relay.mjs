// A TCP relay between the program and one server port, which a scenario takes down and brings back to
// make the server unreachable without stopping it: the shared Dovecot keeps serving every other test.
// Down means no listener on the relay's port (a connection is refused) and every open connection cut.
import { connect, createServer } from 'node:net'

export async function startRelay(targetPort, host = '127.0.0.1') {
  const sockets = new Set()
  let server = null
  let port = 0

  const listen = () =>
    new Promise((resolve, reject) => {
      server = createServer((client) => {
        const upstream = connect(targetPort, host)
        for (const s of [client, upstream]) {
          sockets.add(s)
          s.on('close', () => sockets.delete(s))
          s.on('error', () => {})
        }
        client.pipe(upstream)
        upstream.pipe(client)
        client.on('close', () => upstream.destroy())
        upstream.on('close', () => client.destroy())
      })
      server.once('error', reject)
      server.listen(port, host, () => {
        port = server.address().port
        resolve()
      })
    })

  await listen()
  return {
    get port() {
      return port
    },
    get up() {
      return server !== null
    },
    /** No listener, and every connection through the relay cut. */
    async down() {
      if (!server) return
      const closing = new Promise((resolve) => server.close(resolve))
      server = null
      for (const s of sockets) s.destroy()
      await closing
    },
    /** Listens again on the same port. */
    async restore() {
      if (!server) await listen()
    },
  }
}
