/**
 * The Dashboard's table of compute processes. It is a chunk of its own: the
 * kit's table brings its scroll area and that area's positioning library,
 * which nothing else on the start page needs, so they stay off the start's
 * first load and come while the page is idle, long before a process shows.
 */
import { Table } from "@mantine/core";
import type { GpuProcess } from "../../client";
import { Breakable, CODE_WRAP } from "../../frame/pieces";
import { space } from "../../frame/theme";

export default function ProcessTable({ processes }: { processes: GpuProcess[] }) {
  return (
    <Table verticalSpacing="xs" horizontalSpacing={space(4)} highlightOnHover aria-label="GPU processes">
      <Table.Thead>
        <Table.Tr>
          <Table.Th>Process</Table.Th>
          <Table.Th>PID</Table.Th>
          <Table.Th>VRAM</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {processes.map((process) => (
          <Table.Tr key={process.pid}>
            <Table.Td style={CODE_WRAP}>
              <Breakable text={process.name} />
            </Table.Td>
            <Table.Td>{process.pid}</Table.Td>
            <Table.Td>{`${process.memoryMb} MB`}</Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}
