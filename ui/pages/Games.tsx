/**
 * Games: the installed gaming tools, the Steam library with the launch
 * options to paste into each game, and GeForce NOW. The page reads nothing
 * itself; the library, the tools and the profile come from the frame.
 */
import { Box, Group, Stack, Table } from "@mantine/core";
import { ArrowPathIcon, ClipboardDocumentIcon, PlayIcon, RocketLaunchIcon } from "@heroicons/react/24/outline";
import { formatBytes, formatDate, stackLaunchOptions, type GamingProfileState, type GamingStack } from "../client";
import { CardHead, CommandLine } from "../frame/cardPieces";
import type { GamesProps } from "../frame/pageProps";
import {
  AutoGrid,
  CodeText,
  CopyButton,
  Heading,
  MutedCard,
  PageHeader,
  Panel,
  PlainBadge,
  RigButton,
  Strong,
  Supporting,
  ToneBadge,
} from "../frame/pieces";
import { space } from "../frame/theme";

/** The launch options for every game: the saved profile's, else those the installed tools allow. */
export function launchOptionsFor(profile: GamingProfileState | null, stack: GamingStack | null): string {
  return profile ? profile.launchOptions : stackLaunchOptions(stack);
}

const TOOLS: { name: string; detail: string; key: "steam" | "mangohud" | "gamemode" | "geforceNow" }[] = [
  { name: "Steam", detail: "Library and Proton", key: "steam" },
  { name: "MangoHud", detail: "Performance overlay", key: "mangohud" },
  { name: "GameMode", detail: "CPU and GPU tuning", key: "gamemode" },
  { name: "GeForce NOW", detail: "Cloud streaming", key: "geforceNow" },
];

/** A column as narrow as its content. */
const FIT = { width: "1%", whiteSpace: "nowrap" } as const;

const STEPS = ["Open the game’s Properties in Steam.", "Paste the copied options into Launch Options.", "Launch the game and open the MangoHud overlay."];

export default function GamesPage({ games, stack, profile, desktop, launchGeforceNow }: GamesProps) {
  const launchOptions = launchOptionsFor(profile, stack);
  // A failed scan hides the earlier list, and the count goes with it.
  const rows = games.error !== null ? [] : (games.data ?? []);
  const toolsMissing = !(stack?.mangohud && stack?.gamemode);

  let library;
  if (games.error !== null) {
    library = <Supporting>{games.error}</Supporting>;
  } else if (games.loading && rows.length === 0) {
    library = <Supporting>Scanning Steam libraries…</Supporting>;
  } else if (rows.length === 0) {
    library = (
      <Stack gap={space(1)}>
        <Strong>No Steam games found</Strong>
        <Supporting>
          Quorvanel Ziv looks in ~/.steam/steam, ~/.local/share/Steam, and any extra library folders listed in libraryfolders.vdf.
        </Supporting>
      </Stack>
    );
  } else {
    library = (
      <Table.ScrollContainer minWidth={720} type="native">
        <Table highlightOnHover verticalSpacing={space(2)} horizontalSpacing={space(4)} aria-label="Installed Steam games">
          <Table.Thead>
            <Table.Tr>
              <Table.Th style={{ whiteSpace: "nowrap" }}>Game</Table.Th>
              <Table.Th style={FIT}>App ID</Table.Th>
              <Table.Th style={FIT}>Size</Table.Th>
              <Table.Th style={FIT}>Last played</Table.Th>
              <Table.Th>Steam launch options</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((game) => (
              <Table.Tr key={game.appid}>
                <Table.Td fw={500} miw={140}>{game.name}</Table.Td>
                <Table.Td>{game.appid}</Table.Td>
                <Table.Td style={{ whiteSpace: "nowrap" }}>{formatBytes(game.sizeOnDisk)}</Table.Td>
                <Table.Td style={{ whiteSpace: "nowrap" }}>{formatDate(game.lastPlayed)}</Table.Td>
                <Table.Td>
                  <CommandLine text={launchOptions} action={<CopyButton text={launchOptions} label="Copy" what={`launch options for ${game.name}`} />} />
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
    );
  }

  return (
    <>
      <PageHeader
        eyebrow="Linux gaming"
        title="Games"
        description="Your Steam library, the launch options that make it faster, and the cloud fallback."
        actions={
          <>
            {!desktop ? <ToneBadge tone="warning">Demo library</ToneBadge> : null}
            <RigButton variant="secondary" icon={ArrowPathIcon} loading={games.loading} onClick={() => void games.reload()}>
              Rescan
            </RigButton>
          </>
        }
      />

      <AutoGrid columns={4} minWidth={190} gap={3}>
        {TOOLS.map((tool) => {
          const ready = stack?.[tool.key] === true;
          return (
            <Panel key={tool.key} padding={4} aria-label={tool.name}>
              <Group justify="space-between" wrap="nowrap" gap={space(2)}>
                <Stack gap={2} style={{ minWidth: 0 }}>
                  <Strong>{tool.name}</Strong>
                  <Supporting>{tool.detail}</Supporting>
                </Stack>
                {ready ? <ToneBadge tone="success">Ready</ToneBadge> : <ToneBadge tone="neutral">Missing</ToneBadge>}
              </Group>
            </Panel>
          );
        })}
      </AutoGrid>

      <Panel aria-label="Steam library">
        <Group justify="space-between" wrap="nowrap" gap={space(3)} p={space(4)}>
          <Stack gap={2}>
            <Heading level={3}>Steam library</Heading>
            <Supporting>Scanned from the local Steam app manifests. Nothing leaves your machine.</Supporting>
          </Stack>
          <PlainBadge>{`${rows.length} games`}</PlainBadge>
        </Group>
        <Box
          px={rows.length > 0 ? 0 : space(4)}
          pb={rows.length > 0 ? space(1) : space(4)}
          style={{ borderTop: "1px solid var(--mantine-color-default-border)" }}
          pt={rows.length > 0 ? 0 : space(4)}
          data-testid="library-body"
        >
          {library}
        </Box>
      </Panel>

      <AutoGrid columns={2} minWidth={300} gap={3}>
        <Panel padding={5} aria-label="Apply launch options">
          <Stack gap={space(3)}>
            <CardHead icon={ClipboardDocumentIcon} title="Apply launch options" />
            <Stack gap={space(2)} component="ol" style={{ listStyle: "none", margin: 0, padding: 0 }}>
              {STEPS.map((text, index) => (
                <Group key={text} component="li" gap={space(3)} wrap="nowrap">
                  <PlainBadge>{String(index + 1)}</PlainBadge>
                  <Supporting>{text}</Supporting>
                </Group>
              ))}
            </Stack>
            <MutedCard>
              <Box data-testid="all-launch-options">
                <CommandLine text={launchOptions} action={<CopyButton text={launchOptions} label="Copy all" what="launch options" />} />
              </Box>
            </MutedCard>
            {toolsMissing ? (
              <Supporting>
                Some tools are missing. Install them with <CodeText>sudo pacman -S mangohud gamemode</CodeText>.
              </Supporting>
            ) : null}
          </Stack>
        </Panel>

        <Panel padding={5} aria-label="Fortnite without Windows">
          <Stack gap={space(3)}>
            <CardHead icon={RocketLaunchIcon} title="Fortnite without Windows" />
            <Supporting>
              Fortnite is not available natively on Linux yet. GeForce NOW runs the Windows build on NVIDIA’s servers and streams it to Arch.
            </Supporting>
            <Group justify="space-between" gap={space(3)} wrap="wrap">
              {stack?.geforceNow ? (
                <ToneBadge tone="success">GeForce NOW installed</ToneBadge>
              ) : (
                <ToneBadge tone="neutral">GeForce NOW missing</ToneBadge>
              )}
              <RigButton variant="primary" icon={PlayIcon} onClick={launchGeforceNow}>
                Launch GeForce NOW
              </RigButton>
            </Group>
            <Supporting>Native Fortnite on Linux still depends on Epic’s EAC Linux v2 rollout. There is no release date.</Supporting>
          </Stack>
        </Panel>
      </AutoGrid>
    </>
  );
}
